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
} // namespace

std::span<const Register<Pll>> Pll::register_table()
{
    static constexpr Register<Pll> table[] = {
        {.offset = cs_offset,
         .name = "CS",
         .reset = cs_reset,
         .writable = cs_refdiv | cs_bypass,
         .clear_on_one = cs_lock_n,
         .view = &Pll::control_status,
         .on_write = &Pll::divider_written},
        {.offset = pwr_offset, .name = "PWR", .reset = pwr_reset, .writable = pwr_writable, .on_write = &Pll::power_written},
        {.offset = fbdiv_offset, .name = "FBDIV", .writable = fbdiv_mask, .on_write = &Pll::divider_written},
        {.offset = prim_offset, .name = "PRIM", .reset = prim_reset, .writable = prim_writable,
         .on_write = &Pll::output_written},
    };
    return table;
}

Pll::Pll(DeviceHost &host, const ClockSource &reference) : host_(host), reference_(reference) {}

std::uint32_t Pll::cs() const { return regs_.value(cs_offset); }
std::uint32_t Pll::pwr() const { return regs_.value(pwr_offset); }

std::uint64_t Pll::vco_hz() const
{
    const std::uint32_t refdiv = cs() & cs_refdiv;
    const std::uint32_t fbdiv = regs_.value(fbdiv_offset);
    const std::uint64_t ref = reference_.hz(never - 1);
    if (refdiv == 0 || ref == 0)
        return 0;
    const std::uint64_t pfd = ref / refdiv;
    if (pfd < reference_min_hz || fbdiv < fbdiv_min || fbdiv > fbdiv_max)
        return 0;
    const std::uint64_t vco = pfd * fbdiv;
    if (vco < vco_min_hz || vco > vco_max_hz || pfd > vco / vco_per_reference_min)
        return 0;
    return vco;
}

void Pll::relock()
{
    const bool powered = (pwr() & (pwr_pd | pwr_vcopd)) == 0;
    if (lock_at_ != never && locked(host_.now()))
        regs_.set(cs_offset, cs() | cs_lock_n); // sticky until written 1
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
    if (cs() & cs_bypass)
        return reference_.hz(now) / std::max<std::uint32_t>(1, cs() & cs_refdiv);
    if (!locked(now) || (pwr() & pwr_postdivpd))
        return 0;
    const std::uint32_t prim = regs_.value(prim_offset);
    const std::uint32_t pd1 = field_get(prim, postdiv1_high, postdiv1_low);
    const std::uint32_t pd2 = field_get(prim, postdiv2_high, postdiv2_low);
    if (pd1 == 0 || pd2 == 0)
        return 0;
    return vco_hz() / (pd1 * pd2);
}

Picoseconds Pll::running_from() const { return (pwr() & pwr_postdivpd) ? never : lock_at_; }

std::uint32_t Pll::control_status(unsigned) const { return locked(host_.now()) ? cs() | cs_lock : cs(); }

// REFDIV, BYPASS or FBDIV: the loop locks again (writing LOCK_N alone does not).
void Pll::divider_written(const RegisterWrite &w)
{
    if ((w.next ^ w.old) & ~cs_lock_n)
        relock();
}

void Pll::power_written(const RegisterWrite &w)
{
    if (w.next == w.old)
        return;
    if ((w.next ^ w.old) & (pwr_pd | pwr_vcopd))
        relock();
    else if (changed_)
        changed_();
}

void Pll::output_written(const RegisterWrite &w)
{
    if (w.next != w.old && changed_)
        changed_();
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
    regs_.reset();
    lock_at_ = never;
    if (changed_)
        changed_();
}

} // namespace veskar::emu
