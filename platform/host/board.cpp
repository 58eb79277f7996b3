#include "board_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace veskar::host {

namespace detail {

Board &board()
{
    static Board instance;
    return instance;
}

PinState &pin(unsigned int gpio)
{
    if (gpio >= gpio_count) {
        std::fprintf(stderr, "host board: no GPIO %u\n", gpio);
        std::abort();
    }
    return board().pins[gpio];
}

void record(unsigned int gpio, PinCall call)
{
    if (board().config.log_pin_calls)
        board().calls[gpio].push_back(call);
}

sensor::HostDrive host_drive(const PinState &state)
{
    if (!state.output)
        return sensor::HostDrive::released;
    return state.latch ? sensor::HostDrive::high : sensor::HostDrive::low;
}

sensor::Pull pull(const PinState &state) { return sensor::pad_pull(state.pull_up, state.pull_down); }

void line_changed(unsigned int gpio)
{
    Board &b = board();
    if (gpio != b.config.device_pin)
        return;
    const sensor::HostDrive drive = host_drive(b.pins[gpio]);
    if (b.config.device && drive != b.told_drive)
        b.config.device->host_drive_changed(b.now, drive);
    b.told_drive = drive;
    b.level_valid_until = 0;
}

} // namespace detail

void reset_board(const BoardConfig &config)
{
    detail::Board &b = detail::board();
    b.config = config;
    b.now = 0;
    b.gpio_get_calls = 0;
    b.pins.fill(PinState{});
    for (auto &calls : b.calls)
        calls.clear();
    b.level_valid_until = 0;
    b.told_drive = sensor::HostDrive::released;
    b.time_hook_at = 0;
    b.console_line.clear();
    b.wire_free_at = 0;
    b.stop_pending = false;
    b.pacer = tool::WallClockPacer(config.pace_name);
    b.pacer.restart(b.now);
}

void detail::time_passed()
{
    Board &b = board();
    if (b.stop_pending)
        throw StopRun{};
    if (b.config.on_time && b.now >= b.time_hook_at)
        b.time_hook_at = b.config.on_time(b.now);
}

void detail::run_time_to(Picoseconds end, bool in_console)
{
    Board &b = board();
    const auto look_in = [&] {
        if (!in_console) {
            time_passed();
            return;
        }
        if (b.stop_pending)
            return;
        try {
            time_passed();
        } catch (const StopRun &) {
            b.stop_pending = true;
        }
    };
    // A hook already due (a console byte asked for one) looks in before
    // time moves on: what it starts (a scenario's delay) counts from now.
    deliver_console();
    look_in();
    // A stop noted inside printf ends the run where it is: the print
    // returns at once and the firmware stops at its next board call.
    while (b.now < end && !b.stop_pending) {
        Picoseconds next = end;
        if (b.config.on_time && !b.stop_pending && b.time_hook_at > b.now)
            next = std::min(next, b.time_hook_at);
        if (!b.console_line.empty())
            next = std::min(next, std::max(b.now, b.console_line.front().arrives));
        b.now = next;
        if (b.config.paced)
            b.pacer.keep_pace(b.now);
        deliver_console();
        look_in();
    }
}

Picoseconds now() { return detail::board().now; }

std::uint64_t gpio_get_calls() { return detail::board().gpio_get_calls; }

PinState pin_state(unsigned int gpio) { return detail::pin(gpio); }

bool pin_level(unsigned int gpio)
{
    detail::Board &b = detail::board();
    const PinState &state = detail::pin(gpio);
    sensor::LineDevice *device = gpio == b.config.device_pin ? b.config.device : nullptr;
    const bool device_pulls_low = device && device->pulls_low(b.now);
    return sensor::line_level(detail::host_drive(state), device_pulls_low, detail::pull(state));
}

const std::vector<PinCall> &pin_calls(unsigned int gpio)
{
    detail::pin(gpio);
    return detail::board().calls[gpio];
}

} // namespace veskar::host
