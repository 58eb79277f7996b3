#include "emulator/devices/pll.h"

#include <algorithm>

namespace veskar::emu {

namespace {
// RP2350 datasheet §8.6.5.
constexpr std::uint32_t cs_offset = 0x00;
constexpr std::uint32_t pwr_offset = 0x04;
constexpr std::uint32_t fbdiv_offset = 0x08;
constexpr std::uint32_t prim_offset = 0x0C;

constexpr std::uint32_t cs_refdiv = field_mask(5, 0);
constexpr std::uint32_t cs_bypass = bit(8);
constexpr std::uint32_t cs_lock_n = bit(30); // sticky "lock was lost", write 1 to clear
constexpr std::uint32_t cs_lock = bit(31);
constexpr std::uint32_t cs_reset = 0x1;

constexpr std::uint32_t pwr_pd = bit(0);
constexpr std::uint32_t pwr_dsmpd = bit(2);
constexpr std::uint32_t pwr_postdivpd = bit(3);
constexpr std::uint32_t pwr_vcopd = bit(5);
constexpr std::uint32_t pwr_writable = pwr_pd | pwr_dsmpd | pwr_postdivpd | pwr_vcopd;
constexpr std::uint32_t pwr_reset = 0x2D; // everything powered down

constexpr std::uint32_t fbdiv_mask = field_mask(11, 0);
constexpr std::uint32_t fbdiv_min = 16, fbdiv_max = 320;

constexpr unsigned postdiv1_high = 18, postdiv1_low = 16;
constexpr unsigned postdiv2_high = 14, postdiv2_low = 12;
constexpr std::uint32_t prim_writable = field_mask(postdiv1_high, postdiv1_low) | field_mask(postdiv2_high, postdiv2_low);
constexpr std::uint32_t prim_reset = 0x77000;

// RP2350 datasheet §8.6.1/§8.6.3: operating limits.
constexpr std::uint64_t reference_min_hz = 5'000'000;
constexpr std::uint64_t vco_min_hz = 750'000'000;
constexpr std::uint64_t vco_max_hz = 1'600'000'000;
constexpr std::uint64_t vco_per_reference_min = 16;

// The datasheet gives no lock time in the figures we rely on; any non-zero
// value makes firmware that skips polling LOCK read a wrong clock. This is
// the order of magnitude of a PLL loop settling at a 12 MHz reference.
constexpr Picoseconds lock_time = microseconds(50);
// Register names for messages.
constexpr RegisterName register_names[] = {
    {cs_offset, "CS"},
    {pwr_offset, "PWR"},
    {fbdiv_offset, "FBDIV"},
    {prim_offset, "PRIM"},
};
} // namespace

Pll::Pll(DeviceHost &host, const ClockSource &reference)
    : host_(host), reference_(reference)
{
    reset_registers();
}

void Pll::reset_registers()
{
    cs_ = cs_reset;
    pwr_ = pwr_reset;
    fbdiv_ = 0;
    prim_ = prim_reset;
    lock_lost_ = false;
    lock_at_ = never;
}

std::uint64_t Pll::vco_hz() const
{
    const std::uint32_t refdiv = cs_ & cs_refdiv;
    const std::uint64_t ref = reference_.hz(never - 1);
    if (refdiv == 0 || ref == 0)
        return 0;
    const std::uint64_t pfd = ref / refdiv;
    if (pfd < reference_min_hz || fbdiv_ < fbdiv_min || fbdiv_ > fbdiv_max)
        return 0;
    const std::uint64_t vco = pfd * fbdiv_;
    if (vco < vco_min_hz || vco > vco_max_hz || pfd > vco / vco_per_reference_min)
        return 0;
    return vco;
}

void Pll::relock()
{
    const bool powered = (pwr_ & (pwr_pd | pwr_vcopd)) == 0;
    if (lock_at_ != never && locked(host_.now()))
        lock_lost_ = true;
    if (!powered || vco_hz() == 0) {
        lock_at_ = never;
    } else {
        const Picoseconds reference_from = reference_.running_from();
        lock_at_ = reference_from == never ? never : std::max(host_.now(), reference_from) + lock_time;
    }
    if (changed_)
        changed_();
}

void Pll::reference_changed() { relock(); }

std::uint64_t Pll::hz(Picoseconds now) const
{
    if (cs_ & cs_bypass)
        return reference_.hz(now) / std::max<std::uint32_t>(1, cs_ & cs_refdiv);
    if (!locked(now) || (pwr_ & pwr_postdivpd))
        return 0;
    const std::uint32_t pd1 = field_get(prim_, postdiv1_high, postdiv1_low);
    const std::uint32_t pd2 = field_get(prim_, postdiv2_high, postdiv2_low);
    if (pd1 == 0 || pd2 == 0)
        return 0;
    return vco_hz() / (pd1 * pd2);
}

Picoseconds Pll::running_from() const { return (pwr_ & pwr_postdivpd) ? never : lock_at_; }

std::optional<std::uint32_t> Pll::peek(std::uint32_t offset) const
{
    switch (offset) {
    case cs_offset: {
        std::uint32_t cs = cs_;
        if (locked(host_.now()))
            cs |= cs_lock;
        if (lock_lost_)
            cs |= cs_lock_n;
        return cs;
    }
    case pwr_offset: return pwr_;
    case fbdiv_offset: return fbdiv_;
    case prim_offset: return prim_;
    default: return std::nullopt;
    }
}

bool Pll::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    switch (offset) {
    case cs_offset:
        if (value & mask & cs_lock_n)
            lock_lost_ = false;
        if (const std::uint32_t next = masked_update(cs_, value, mask, cs_refdiv | cs_bypass); next != cs_) {
            cs_ = next;
            relock();
        }
        return true;
    case pwr_offset:
        if (const std::uint32_t next = masked_update(pwr_, value, mask, pwr_writable); next != pwr_) {
            const bool vco_changed = ((next ^ pwr_) & (pwr_pd | pwr_vcopd)) != 0;
            pwr_ = next;
            if (vco_changed)
                relock();
            else if (changed_)
                changed_();
        }
        return true;
    case fbdiv_offset:
        if (const std::uint32_t next = masked_update(fbdiv_, value, mask, fbdiv_mask); next != fbdiv_) {
            fbdiv_ = next;
            relock();
        }
        return true;
    case prim_offset:
        if (const std::uint32_t next = masked_update(prim_, value, mask, prim_writable); next != prim_) {
            prim_ = next;
            if (changed_)
                changed_();
        }
        return true;
    default: return false;
    }
}

Picoseconds Pll::next_read_change(std::uint32_t offset)
{
    if (offset != cs_offset)
        return any_moment;
    if (lock_at_ != never && host_.now() < lock_at_)
        return lock_at_;
    return never;
}

void Pll::enter_reset(Picoseconds)
{
    reset_registers();
    if (changed_)
        changed_();
}

std::span<const RegisterName> Pll::registers() const { return register_names; }

} // namespace veskar::emu
