#include "emulator/devices/xosc.h"

namespace veskar::emu {

namespace {
// Fields (RP2350 datasheet §8.2.8).
constexpr Field ctrl_freq_range{11, 0, "FREQ_RANGE"};
constexpr Field ctrl_enable{23, 12, "ENABLE"};
constexpr std::uint32_t enable_code = 0xFAB;
constexpr std::uint32_t disable_code = 0xD1E;
// FREQ_RANGE codes and the crystal frequencies each covers, in MHz.
constexpr std::uint32_t range_1_15 = 0xAA0;
constexpr std::uint32_t range_10_30 = 0xAA1;
constexpr std::uint32_t range_25_60 = 0xAA2;
constexpr std::uint32_t range_40_100 = 0xAA3;

constexpr Field status_freq_range{1, 0, "FREQ_RANGE"}; // the low bits of CTRL.FREQ_RANGE
constexpr Field status_enabled{12, 12, "ENABLED"};
constexpr Field status_badwrite{24, 24, "BADWRITE"};
constexpr Field status_stable{31, 31, "STABLE"};

constexpr Field startup_delay{13, 0, "DELAY"};
constexpr Field startup_x4{20, 20, "X4"};
constexpr std::uint32_t startup_reset = startup_delay.put(0xC4);
// STARTUP.DELAY counts in units of 256 crystal periods.
constexpr std::uint64_t periods_per_delay_unit = 256;

// The frequency band each FREQ_RANGE value is for, in MHz.
bool range_covers(std::uint32_t range, std::uint64_t hz)
{
    const std::uint64_t mhz = hz / 1'000'000;
    switch (range) {
    case range_1_15: return mhz >= 1 && mhz <= 15;
    case range_10_30: return mhz >= 10 && mhz <= 30;
    case range_25_60: return mhz >= 25 && mhz <= 60;
    case range_40_100: return mhz >= 40 && mhz <= 100;
    default: return false;
    }
}

bool valid_range(std::uint32_t range)
{
    return range == range_1_15 || range == range_10_30 || range == range_25_60 || range == range_40_100;
}
} // namespace

std::span<const Register<Xosc>> Xosc::register_table()
{
    static constexpr Register<Xosc> table[] = {
        // The crystal is off at image entry: the flash boot path never starts it.
        {.offset = xosc_reg::ctrl, .name = "CTRL", .reset = ctrl_freq_range.put(range_1_15),
         .writable = mask_of({ctrl_freq_range, ctrl_enable}), .on_write = &Xosc::control_written},
        {.offset = xosc_reg::status, .name = "STATUS", .clear_on_one = status_badwrite.mask(), .view = &Xosc::status,
         .next_change = &Xosc::next_status_change},
        {.offset = xosc_reg::startup, .name = "STARTUP", .reset = startup_reset,
         .writable = mask_of({startup_delay, startup_x4})},
    };
    return table;
}

Xosc::Xosc(DeviceContext &context, std::uint64_t crystal_hz) : context_(context), crystal_hz_(crystal_hz) {}

std::uint64_t Xosc::hz(Picoseconds now) const { return now >= stable_at_ ? crystal_hz_ : 0; }

// CTRL.ENABLE keeps the last valid code written.
bool Xosc::enabled() const { return ctrl_enable.get(regs_.value(xosc_reg::ctrl)) == enable_code; }

// BADWRITE is stored; the rest follows CTRL and the time.
std::uint32_t Xosc::status(unsigned) const
{
    std::uint32_t status = regs_.value(xosc_reg::status) & status_badwrite.mask();
    status |= status_freq_range.put(ctrl_freq_range.get(regs_.value(xosc_reg::ctrl)));
    if (enabled())
        status |= status_enabled.mask();
    if (context_.now() >= stable_at_)
        status |= status_stable.mask();
    return status;
}

void Xosc::bad_write() { regs_.set(xosc_reg::status, regs_.value(xosc_reg::status) | status_badwrite.mask()); }

// Only valid codes reach the register: it is rebuilt from its old value.
void Xosc::control_written(const RegisterWrite &w)
{
    regs_.set(xosc_reg::ctrl, w.old);
    write_ctrl(w.next);
}

void Xosc::write_ctrl(std::uint32_t ctrl)
{
    const std::uint32_t range = ctrl_freq_range.get(ctrl);
    const std::uint32_t enable = ctrl_enable.get(ctrl);
    const bool was_enabled = enabled();
    std::uint32_t kept = regs_.value(xosc_reg::ctrl);
    if (valid_range(range))
        kept = (kept & ~ctrl_freq_range.mask()) | ctrl_freq_range.put(range);
    else
        bad_write();
    if (enable == enable_code || enable == disable_code)
        kept = (kept & ~ctrl_enable.mask()) | ctrl_enable.put(enable);
    else
        bad_write(); // other ENABLE codes are ignored
    regs_.set(xosc_reg::ctrl, kept);

    if (enable == enable_code && !was_enabled) {
        const std::uint32_t startup = regs_.value(xosc_reg::startup);
        std::uint64_t delay_units = startup_delay.get(startup);
        if (startup_x4.in(startup))
            delay_units *= 4;
        // A range that does not cover the crystal never lets it settle.
        stable_at_ = range_covers(ctrl_freq_range.get(kept), crystal_hz_)
                         ? context_.now() + cycles_to_ps(delay_units * periods_per_delay_unit, crystal_hz_)
                         : never;
        if (changed_)
            changed_();
    } else if (enable == disable_code && was_enabled) {
        stable_at_ = never;
        if (changed_)
            changed_();
    }
}

// STATUS.STABLE sets once the crystal has started.
Picoseconds Xosc::next_status_change(unsigned) const
{
    if (context_.now() < stable_at_ && stable_at_ != never)
        return stable_at_;
    return never;
}

} // namespace veskar::emu
