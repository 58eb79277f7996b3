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
// Register names for messages.
constexpr RegisterName register_names[] = {
    {ctrl_offset, "CTRL"},
    {status_offset, "STATUS"},
    {startup_offset, "STARTUP"},
};
} // namespace

// The crystal is off at image entry: the flash boot path never starts it.
Xosc::Xosc(DeviceHost &host, std::uint64_t crystal_hz)
    : host_(host), crystal_hz_(crystal_hz), ctrl_(range_1_15), startup_(startup_reset)
{
}

std::uint64_t Xosc::hz(Picoseconds now) const { return now >= stable_at_ ? crystal_hz_ : 0; }

std::optional<std::uint32_t> Xosc::peek(std::uint32_t offset) const
{
    switch (offset) {
    case ctrl_offset: return ctrl_;
    case status_offset: {
        std::uint32_t status = field_get(ctrl_, 1, 0); // FREQ_RANGE, low bits of the code
        if (enabled_)
            status |= status_enabled;
        if (bad_write_)
            status |= status_badwrite;
        if (host_.now() >= stable_at_)
            status |= status_stable;
        return status;
    }
    case startup_offset: return startup_;
    default: return std::nullopt;
    }
}

bool Xosc::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    switch (offset) {
    case ctrl_offset: write_ctrl(masked_update(ctrl_, value, mask, field_mask(23, 0))); return true;
    case status_offset:
        if (value & mask & status_badwrite)
            bad_write_ = false;
        return true;
    case startup_offset: startup_ = masked_update(startup_, value, mask, startup_writable); return true;
    default: return false;
    }
}

void Xosc::write_ctrl(std::uint32_t ctrl)
{
    const std::uint32_t range = field_get(ctrl, freq_range_high, freq_range_low);
    const std::uint32_t enable = field_get(ctrl, enable_high, enable_low);
    if (!valid_range(range))
        bad_write_ = true;
    else
        ctrl_ = (ctrl_ & ~field_mask(freq_range_high, freq_range_low)) | range;

    if (enable == enable_code) {
        ctrl_ = (ctrl_ & ~field_mask(enable_high, enable_low)) | (enable_code << enable_low);
        if (!enabled_) {
            enabled_ = true;
            std::uint64_t delay_units = startup_ & startup_delay_mask;
            if (startup_ & startup_x4)
                delay_units *= 4;
            // A range that does not cover the crystal never lets it settle.
            stable_at_ = range_covers(field_get(ctrl_, freq_range_high, freq_range_low), crystal_hz_)
                             ? host_.now() + cycles_to_ps(delay_units * periods_per_delay_unit, crystal_hz_)
                             : never;
            if (changed_)
                changed_();
        }
    } else if (enable == disable_code) {
        ctrl_ = (ctrl_ & ~field_mask(enable_high, enable_low)) | (disable_code << enable_low);
        if (enabled_) {
            enabled_ = false;
            stable_at_ = never;
            if (changed_)
                changed_();
        }
    } else {
        bad_write_ = true; // other ENABLE codes are ignored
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

std::span<const RegisterName> Xosc::registers() const { return register_names; }

} // namespace veskar::emu
