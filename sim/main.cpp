// veskar-sim: the firmware on the host board, against the DHT11 model, with
// the console on stdout.
#include <algorithm>
#include <cstdio>
#include <string>

#include "base/run_limits.h"
#include "dht11_model.h"
#include "host_firmware.h"
#include "sensor_command.h"
#include "tool_common/interrupt_watch.h"
#include "tool_common/run_options.h"
#include "tool_common/run_referee.h"

namespace {

using namespace veskar;

constexpr const char *program = "veskar-sim";
// How often the run looks for sensor commands and Ctrl-C: often enough to
// feel immediate, rarely enough to cost nothing. A paced run (or one taking
// commands) looks in every 10 ms; a --fast run covers a second of virtual
// time in about a millisecond, and looking in more often would cost it a
// third of its speed.
constexpr Picoseconds look_in_interval = milliseconds(10);
constexpr Picoseconds fast_look_in_interval = milliseconds(1000);

void print_usage()
{
    std::printf("usage: %s [options]\n"
                "Runs the veskar firmware on the host board with a DHT11 model on GPIO 4;\n"
                "the serial console is standard output. Ctrl-C ends the run as --cycles\n"
                "would have.\n\n"
                "Options:\n%.*s\n%.*s",
                program, static_cast<int>(tool::run_options_usage().size()), tool::run_options_usage().data(),
                static_cast<int>(tool::exit_status_usage().size()), tool::exit_status_usage().data());
}

// The host board as a scenario sees it.
class SimBoard final : public scenario::Board {
public:
    SimBoard(sensor::Dht11Model &sensor, std::uint64_t timer_start_us) : sensor_(sensor), timer_start_us_(timer_start_us)
    {
    }
    bool pin_level(unsigned gpio) override { return host::pin_level(gpio); }
    void change_sensor(const sensor::SensorChange &change) override { sensor::apply(change, sensor_); }
    std::optional<scenario::SensorAnswer> last_sensor_answer() override { return tool::sensor_answer(sensor_); }
    std::uint64_t counter_us(Picoseconds at) override { return timer_start_us_ + at / microseconds(1); }

private:
    sensor::Dht11Model &sensor_;
    std::uint64_t timer_start_us_;
};

} // namespace

int main(int argc, char **argv)
{
    std::string error;
    auto options = tool::parse_run_options(argc, argv, error);
    if (!options)
        tool::exit_usage_error(program, error);
    if (options->help) {
        print_usage();
        return 0;
    }
    if (options->version) {
        tool::print_version(program);
        return 0;
    }
    const auto scenario = tool::load_scenario_or_exit(program, *options);

    // The board powers up, sensor included, at virtual time 0, its counter at
    // the start value.
    const Picoseconds power_on = 0;
    sensor::Dht11Model sensor(options->sensor, power_on);
    SimBoard sim_board(sensor, options->timer_start_us);
    // Before the referee starts --control's thread, which inherits its mask.
    const tool::InterruptWatch interrupts;
    tool::RunReferee referee(program, *options, scenario ? &*scenario : nullptr, sim_board, sensor);

    host::BoardConfig board;
    board.timer_start_us = options->timer_start_us;
    board.device = &sensor;
    board.paced = !options->fast;
    board.pace_name = std::string(program);
    board.log_pin_calls = false; // a run may last forever

    std::FILE *const console = stdout;
    std::setvbuf(console, nullptr, _IOLBF, BUFSIZ);
    board.on_console = [&](char byte) {
        std::fputc(byte, console);
        // The byte arrives now (the board hands it over at its arrival):
        // what it sets off (the steps after a wait) happens at this very
        // moment. The board stops at its next step in time if the verdict
        // is in.
        if (!referee.console_byte(byte, host::now()))
            return false;
        referee.poll(host::now());
        return true;
    };
    const Picoseconds look_in = options->fast && !options->control ? fast_look_in_interval : look_in_interval;
    board.on_time = [&](Picoseconds now) {
        referee.poll(now);
        if (referee.finished() || interrupts.interrupted() || now >= run_time_max)
            throw host::StopRun{};
        return std::min({referee.next_deadline(), run_time_max, now + look_in});
    };
    referee.start(power_on);
    if (!referee.finished())
        host::run_firmware(board, options->cycles);
    std::fflush(console);
    referee.board_stopped(host::now());
    return referee.finish();
}
