/*
 * Prints the machine's run figures to stderr, one labelled line each. Picosecond times are
 * converted to milliseconds or seconds, and the spacing of report cycles is summarised.
 */
#include "emulator/cli/stats_report.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "emulator/cli/options.h"

namespace veskar::emu::cli {

namespace {

// Despite the name, converts picoseconds to milliseconds: 2.5e9 ps gives 2.5 ms, and dividing
// again by 1000 gives seconds.
double ms(Picoseconds t) { return static_cast<double>(t) / 1e9; }

} // namespace

void print_stats(const Machine &machine, Stepping stepping, bool gpio_polls_skipped, double wall_seconds)
{
    const MachineStats s = machine.stats();
    std::fprintf(stderr, "%s: stats (stepping %s)\n", program.data(), std::string(to_string(stepping)).c_str());
    std::fprintf(stderr, "  virtual time           %.6f s\n", ms(s.now) / 1000);
    // Speed over real time: 3 s of virtual time in 1.5 s of wall time prints 2x. A zero wall time
    // prints 0 rather than dividing by zero.
    std::fprintf(stderr, "  wall time              %.3f s (%.0fx real time)\n", wall_seconds,
                 wall_seconds > 0 ? ms(s.now) / 1000 / wall_seconds : 0.0);
    std::fprintf(stderr, "  boot ROM before entry  %.3f ms\n", ms(s.rom_time));
    if (s.first_console_byte)
        std::fprintf(stderr, "  reset to first byte    %.3f ms (from power-on)\n", ms(*s.first_console_byte));
    else
        std::fprintf(stderr, "  reset to first byte    (no console output)\n");
    // Counts cycle starts, so there is one period fewer than this number.
    std::fprintf(stderr, "  report cycles          %zu\n", s.cycle_starts_of_pause.size());
    // Each period for a short run; their range for a long one.
    const auto &pauses = s.cycle_starts_of_pause;
    constexpr std::size_t listed_periods = 10;
    // With at most 11 cycle starts there are at most 10 periods, listed from cycle 2 onward. More
    // starts switch to the range and the mean.
    if (pauses.size() <= listed_periods + 1) {
        for (std::size_t i = 1; i < pauses.size(); ++i)
            std::fprintf(stderr, "  cycle %zu period         %.3f ms\n", i + 1, ms(pauses[i] - pauses[i - 1]));
    } else {
        Picoseconds shortest = never, longest = 0;
        for (std::size_t i = 1; i < pauses.size(); ++i) {
            shortest = std::min(shortest, pauses[i] - pauses[i - 1]);
            longest = std::max(longest, pauses[i] - pauses[i - 1]);
        }
        // The mean is the span from the first start to the last, divided by the number of periods:
        // starts at 0, 4 and 10 ms give 10 / 2 = 5 ms.
        std::fprintf(stderr, "  cycle periods          %.3f to %.3f ms (mean %.3f ms)\n", ms(shortest), ms(longest),
                     ms(pauses.back() - pauses.front()) / static_cast<double>(pauses.size() - 1));
    }
    // Share of virtual time spent in WFE. A zero virtual time prints 0 % rather than dividing by
    // zero.
    std::fprintf(stderr, "  time in WFE            %.2f %%\n", s.now ? 100.0 * static_cast<double>(s.waiting) / static_cast<double>(s.now) : 0.0);
    // Time jumped over in loops that poll a device register (UART flags,
    // timer, oscillator and PLL status); GPIO input only when asked to.
    std::fprintf(stderr, "  polls fast-forwarded   %.3f ms (%s)\n", ms(s.skipped_polling),
                 gpio_polls_skipped ? "device registers and GPIO input" : "device registers; GPIO polls run exactly");
    std::fprintf(stderr, "  instructions executed  %llu\n", static_cast<unsigned long long>(s.instructions));
    std::fprintf(stderr, "  GPIO polls summarised  %llu\n", static_cast<unsigned long long>(s.polls_summarised));
    std::fprintf(stderr, "  unmodelled accesses    %llu\n", static_cast<unsigned long long>(s.unmodelled_accesses));
    std::fprintf(stderr, "  console bytes          %llu (%llu framing errors; %llu sent while GPIO 0 was not the UART's)\n",
                 static_cast<unsigned long long>(s.console_bytes),
                 static_cast<unsigned long long>(s.console_framing_errors),
                 static_cast<unsigned long long>(s.bytes_not_on_pin));
    // ms(...) * 1000 turns picoseconds into microseconds for the "us" label.
    std::fprintf(stderr, "  line contention        %llu times, longest %.3f us (GPIO 4 driven high while the sensor pulls low)\n",
                 static_cast<unsigned long long>(s.line_contentions), ms(s.longest_line_contention) * 1000);
    std::fprintf(stderr, "  stack high-water       %u bytes below the initial SP 0x%08X\n", s.stack_high_water, s.initial_sp);
}

} // namespace veskar::emu::cli
