/*
 * Models PLL_SYS as a clock source whose rate comes from the reference clock, REFDIV, FBDIV and
 * the two post-dividers. Register writes either call relock(), which recomputes lock_at_, or only
 * notify the changed_ callback. hz(), running_from() and the CS read hook all read lock_at_
 * against the current time. So LOCK and a non-zero output appear lock_time after the later of the
 * write and the reference's start.
 */
#include "emulator/devices/pll.h"

#include <algorithm>

namespace veskar::emu {

namespace {
// Fields (RP2350 datasheet §8.6.5).
constexpr Field cs_refdiv{5, 0, "REFDIV"};
constexpr Field cs_bypass{8, 8, "BYPASS"};
constexpr Field cs_lock_n{30, 30, "LOCK_N"}; // sticky "lock was lost", write 1 to clear
constexpr Field cs_lock{31, 31, "LOCK"};
// REFDIV resets to 1; BYPASS and the lock bits are clear.
constexpr std::uint32_t cs_reset = cs_refdiv.put(1);

constexpr Field pwr_pd{0, 0, "PD"};
constexpr Field pwr_dsmpd{2, 2, "DSMPD"};
constexpr Field pwr_postdivpd{3, 3, "POSTDIVPD"};
constexpr Field pwr_vcopd{5, 5, "VCOPD"};
constexpr std::uint32_t pwr_writable = mask_of({pwr_pd, pwr_dsmpd, pwr_postdivpd, pwr_vcopd});
constexpr std::uint32_t pwr_reset = pwr_writable; // everything powered down
// Only PD and VCOPD stop the loop; POSTDIVPD only gates the output (see hz() and running_from()).
constexpr std::uint32_t pwr_loop = mask_of({pwr_pd, pwr_vcopd}); // what stops the loop

constexpr Field fbdiv_int{11, 0, "FBDIV_INT"};
constexpr std::uint32_t fbdiv_min = 16, fbdiv_max = 320;

constexpr Field prim_postdiv1{18, 16, "POSTDIV1"};
constexpr Field prim_postdiv2{14, 12, "POSTDIV2"};
constexpr std::uint32_t prim_reset = prim_postdiv1.put(7) | prim_postdiv2.put(7);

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
        {.offset = pll_reg::cs,
         .name = "CS",
         .reset = cs_reset,
         .writable = mask_of({cs_refdiv, cs_bypass}),
         .clear_on_one = cs_lock_n.mask(),
         .view = &Pll::control_status,
         .on_write = &Pll::divider_written,
         .next_change = &Pll::next_lock},
        {.offset = pll_reg::pwr, .name = "PWR", .reset = pwr_reset, .writable = pwr_writable,
         .on_write = &Pll::power_written},
        {.offset = pll_reg::fbdiv_int, .name = "FBDIV", .writable = fbdiv_int.mask(),
         .on_write = &Pll::divider_written},
        {.offset = pll_reg::prim, .name = "PRIM", .reset = prim_reset,
         .writable = mask_of({prim_postdiv1, prim_postdiv2}), .on_write = &Pll::output_written},
    };
    return table;
}

Pll::Pll(DeviceContext &context, const ClockSource &reference) : context_(context), reference_(reference) {}

std::uint32_t Pll::cs() const { return regs_.value(pll_reg::cs); }
std::uint32_t Pll::pwr() const { return regs_.value(pll_reg::pwr); }

// Any setting outside the operating limits yields 0, which relock() treats as never locking.
// Example: 12 MHz reference, REFDIV 1, FBDIV 125 gives PFD 12 MHz and VCO 1.5 GHz, within 750-1600
// MHz, and 12 MHz is at most 1.5 GHz / 16.
std::uint64_t Pll::vco_hz() const
{
    const std::uint32_t refdiv = cs_refdiv.get(cs());
    const std::uint32_t fbdiv = regs_.value(pll_reg::fbdiv_int);
    const std::uint64_t ref = reference_.hz(never - 1);
    // A zero REFDIV is caught here, before it is used as a divisor.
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
    const bool powered = (pwr() & pwr_loop) == 0;
    // Read before lock_at_ is replaced, so LOCK_N records that a lock held at this moment was
    // lost.
    if (lock_at_ != never && locked(context_.now()))
        regs_.set(pll_reg::cs, cs() | cs_lock_n.mask()); // sticky until written 1
    if (!powered || vco_hz() == 0) {
        lock_at_ = never;
    } else {
        const Picoseconds reference_from = reference_.running_from();
        // A reference that never runs leaves the loop unlocked. Otherwise the loop locks lock_time
        // after whichever is later, now or the reference's start.
        lock_at_ = reference_from == never ? never : std::max(context_.now(), reference_from) + lock_time;
    }
    if (changed_)
        changed_();
}

void Pll::reference_changed() { relock(); }

std::uint64_t Pll::hz(Picoseconds now) const
{
    // Bypass ignores power and lock, and divides by REFDIV, treating 0 as 1.
    if (cs_bypass.in(cs()))
        return reference_.hz(now) / std::max<std::uint32_t>(1, cs_refdiv.get(cs()));
    if (!locked(now) || pwr_postdivpd.in(pwr()))
        return 0;
    const std::uint32_t prim = regs_.value(pll_reg::prim);
    const std::uint32_t pd1 = prim_postdiv1.get(prim);
    const std::uint32_t pd2 = prim_postdiv2.get(prim);
    if (pd1 == 0 || pd2 == 0)
        return 0;
    // Example: VCO 1.5 GHz with POSTDIV1 5 and POSTDIV2 2 gives 150 MHz; the reset dividers 7 and
    // 7 divide by 49.
    return vco_hz() / (pd1 * pd2);
}

Picoseconds Pll::running_from() const { return pwr_postdivpd.in(pwr()) ? never : lock_at_; }

// LOCK is never stored; it is derived from lock_at_ on every read.
std::uint32_t Pll::control_status(unsigned) const { return locked(context_.now()) ? cs() | cs_lock.mask() : cs(); }

// REFDIV, BYPASS or FBDIV: the loop locks again (writing LOCK_N alone does not).
void Pll::divider_written(const RegisterWrite &w)
{
    // Shared by CS and FBDIV: only bits that changed, other than LOCK_N, cause a relock.
    if ((w.next ^ w.old) & ~cs_lock_n.mask())
        relock();
}

void Pll::power_written(const RegisterWrite &w)
{
    if (w.next == w.old)
        return;
    // DSMPD or POSTDIVPD changes alter only the output, so they notify without relocking.
    if ((w.next ^ w.old) & pwr_loop)
        relock();
    else if (changed_)
        changed_();
}

void Pll::output_written(const RegisterWrite &w)
{
    if (w.next != w.old && changed_)
        changed_();
}

// CS.LOCK sets once the loop has locked.
Picoseconds Pll::next_lock(unsigned) const
{
    // Lets a poll of CS skip ahead to the moment LOCK will read as set.
    if (lock_at_ != never && context_.now() < lock_at_)
        return lock_at_;
    return never;
}

void Pll::enter_reset(Picoseconds)
{
    regs_.reset();
    // PWR resets to all powered down, so nothing relocks until firmware writes it.
    lock_at_ = never;
    if (changed_)
        changed_();
}

} // namespace veskar::emu
