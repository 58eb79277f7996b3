// The core's notion of time: the clk_sys cycles it has spent, at the speed
// clk_sys had while it spent them. The core adds each code block's cost
// (instruction_cost.h, XIP misses, bus wait states); waits move time forward
// without cycles.
#pragma once

#include <cstdint>
#include <optional>

#include "base/virtual_time.h"

namespace veskar::emu {

class CoreClock {
public:
    explicit CoreClock(std::uint64_t hz) : hz_(hz), ps_per_cycle_q32_(period_q32(hz)) {}

    void add_cycles(std::uint64_t n) { instructions_ += n; }
    // Takes back cycles counted ahead (a code block stopped part-way). The
    // segment may have begun after them (a skipped poll, a speed change, both
    // inside the block): the segment then reaches back along the current
    // speed, so counting the same cycles again arrives at the same time to
    // the picosecond, as if they had never been taken back.
    void remove_cycles(std::uint64_t n)
    {
        const std::uint64_t back_to = instructions_ - n;
        if (back_to < segment_instructions_) {
            const unsigned __int128 start = (static_cast<unsigned __int128>(segment_time_) << 32 | segment_fraction_) -
                                            static_cast<unsigned __int128>(segment_instructions_ - back_to) * ps_per_cycle_q32_;
            segment_time_ = static_cast<Picoseconds>(start >> 32);
            segment_fraction_ = static_cast<std::uint32_t>(start);
            segment_instructions_ = back_to;
        }
        instructions_ = back_to;
        cached_at_ = no_cache;
    }
    std::uint64_t cycles() const { return instructions_; }

    // The time `more` cycles from now, computed as now() would compute it
    // then; nothing if that would take a different path (a fold).
    std::optional<Picoseconds> time_after(std::uint64_t more) const
    {
        const std::uint64_t delta = instructions_ - segment_instructions_ + more;
        if (delta >= fold_threshold)
            return std::nullopt;
        return segment_time_ + since_segment(delta);
    }

    Picoseconds now()
    {
        // Devices ask many times per access; the division is the cost.
        if (instructions_ == cached_at_)
            return cached_time_;
        cached_at_ = instructions_;
        cached_time_ = compute_now();
        return cached_time_;
    }

    // clk_sys changed speed at the current instant.
    void set_hz(std::uint64_t hz)
    {
        if (hz == hz_ || hz == 0)
            return;
        segment_time_ = now();
        segment_fraction_ = 0;
        segment_instructions_ = instructions_;
        hz_ = hz;
        ps_per_cycle_q32_ = period_q32(hz);
        cached_at_ = no_cache;
    }
    std::uint64_t hz() const { return hz_; }

    // Time passes with the core waiting.
    void advance_to(Picoseconds t)
    {
        const Picoseconds current = now();
        if (t <= current)
            return;
        segment_time_ = t;
        segment_fraction_ = 0;
        segment_instructions_ = instructions_;
        cached_at_ = no_cache;
    }

    // The cycle count at which the clock reaches `t` (at the current speed).
    std::uint64_t cycles_at(Picoseconds t)
    {
        const Picoseconds current = now();
        if (t <= current)
            return instructions_;
        const Picoseconds ahead = t - current;
        return instructions_ + (ps_to_cycles(ahead, hz_) + 1);
    }

private:
    static constexpr std::uint64_t no_cache = UINT64_MAX;

    Picoseconds compute_now()
    {
        const std::uint64_t delta = instructions_ - segment_instructions_;
        // Fold long stretches into the segment start so the product below
        // stays within 64 bits; each fold rounds down by under 1 ps.
        if (delta >= fold_threshold) {
            segment_time_ += cycles_to_ps(delta, hz_);
            segment_fraction_ = 0;
            segment_instructions_ = instructions_;
            return segment_time_;
        }
        // A multiply instead of a division: the period in 32.32 fixed point
        // is off by under 2^-32 ps a cycle, and folds keep delta below 2^24.
        return segment_time_ + since_segment(delta);
    }

    // The time `delta` cycles into the segment, past its start.
    Picoseconds since_segment(std::uint64_t delta) const
    {
        return static_cast<Picoseconds>((static_cast<unsigned __int128>(delta) * ps_per_cycle_q32_ + segment_fraction_) >> 32);
    }

    static std::uint64_t period_q32(std::uint64_t hz)
    {
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(ps_per_second) << 32) / hz);
    }

    static constexpr std::uint64_t fold_threshold = 1ULL << 24; // 2^24 * 1e12 < 2^64
    std::uint64_t hz_;
    std::uint64_t ps_per_cycle_q32_;
    std::uint64_t instructions_ = 0;
    std::uint64_t segment_instructions_ = 0;
    Picoseconds segment_time_ = 0;
    std::uint32_t segment_fraction_ = 0; // below the picosecond, in 2^-32 ps: non-zero only once reached back into
    std::uint64_t cached_at_ = no_cache;
    Picoseconds cached_time_ = 0;
};

} // namespace veskar::emu
