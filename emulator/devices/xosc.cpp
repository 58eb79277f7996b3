#include "emulator/devices/xosc.h"

namespace veskar::emu {

namespace {
// RP2350 datasheet §8.2.8.
constexpr std::uint32_t ctrl_offset = 0x00;
constexpr std::uint32_t status_offset = 0x04;
constexpr std::uint32_t startup_offset = 0x0C;

constexpr unsigned freq_range_high = 11, freq_range_low = 0;
constexpr unsigned enable_high = 23, enable_low = 12;
constexpr std::uint32_t enable_code = 0xFAB;
constexpr std::uint32_t disable_code = 0xD1E;
// FREQ_RANGE codes and the crystal frequencies each covers, in MHz.
constexpr std::uint32_t range_1_15 = 0xAA0;
constexpr std::uint32_t range_10_30 = 0xAA1;
constexpr std::uint32_t range_25_60 = 0xAA2;
constexpr std::uint32_t range_40_100 = 0xAA3;

constexpr std::uint32_t status_enabled = bit(12);
constexpr std::uint32_t status_badwrite = bit(24);
constexpr std::uint32_t status_stable = bit(31);

constexpr std::uint32_t startup_delay_mask = field_mask(13, 0);
constexpr std::uint32_t startup_x4 = bit(20);
constexpr std::uint32_t startup_writable = startup_delay_mask | startup_x4;
constexpr std::uint32_t startup_reset = 0xC4;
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
        {.offset = ctrl_offset, .name = "CTRL", .reset = range_1_15, .writable = field_mask(23, 0),
         .on_write = &Xosc::control_written},
        {.offset = status_offset, .name = "STATUS", .clear_on_one = status_badwrite, .view = &Xosc::status},
        {.offset = startup_offset, .name = "STARTUP", .reset = startup_reset, .writable = startup_writable},
    };
    return table;
}

Xosc::Xosc(DeviceHost &host, std::uint64_t crystal_hz) : host_(host), crystal_hz_(crystal_hz) {}

std::uint64_t Xosc::hz(Picoseconds now) const { return now >= stable_at_ ? crystal_hz_ : 0; }

// BADWRITE is stored; the rest follows CTRL and the time.
std::uint32_t Xosc::status(unsigned) const
{
    std::uint32_t status = regs_.value(status_offset) & status_badwrite;
    status |= field_get(regs_.value(ctrl_offset), 1, 0); // FREQ_RANGE, low bits of the code
    if (enabled_)
        status |= status_enabled;
    if (host_.now() >= stable_at_)
        status |= status_stable;
    return status;
}

void Xosc::bad_write() { regs_.set(status_offset, regs_.value(status_offset) | status_badwrite); }

// Only valid codes reach the register: it is rebuilt from its old value.
void Xosc::control_written(const RegisterWrite &w)
{
    regs_.set(ctrl_offset, w.old);
    write_ctrl(w.next);
}

void Xosc::write_ctrl(std::uint32_t ctrl)
{
    const std::uint32_t range = field_get(ctrl, freq_range_high, freq_range_low);
    const std::uint32_t enable = field_get(ctrl, enable_high, enable_low);
    std::uint32_t kept = regs_.value(ctrl_offset);
    if (valid_range(range))
        kept = (kept & ~field_mask(freq_range_high, freq_range_low)) | range;
    else
        bad_write();
    if (enable == enable_code || enable == disable_code)
        kept = (kept & ~field_mask(enable_high, enable_low)) | (enable << enable_low);
    else
        bad_write(); // other ENABLE codes are ignored
    regs_.set(ctrl_offset, kept);

    if (enable == enable_code && !enabled_) {
        enabled_ = true;
        const std::uint32_t startup = regs_.value(startup_offset);
        std::uint64_t delay_units = startup & startup_delay_mask;
        if (startup & startup_x4)
            delay_units *= 4;
        // A range that does not cover the crystal never lets it settle.
        stable_at_ = range_covers(field_get(kept, freq_range_high, freq_range_low), crystal_hz_)
                         ? host_.now() + cycles_to_ps(delay_units * periods_per_delay_unit, crystal_hz_)
                         : never;
        if (changed_)
            changed_();
    } else if (enable == disable_code && enabled_) {
        enabled_ = false;
        stable_at_ = never;
        if (changed_)
            changed_();
    }
}

Picoseconds Xosc::next_read_change(std::uint32_t offset)
{
    if (offset != status_offset)
        return any_moment;
    if (host_.now() < stable_at_ && stable_at_ != never)
        return stable_at_;
    return never;
}

} // namespace veskar::emu
