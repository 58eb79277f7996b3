// libFuzzer entry for rp2350-emu's whole command line (the common options and
// the emulator's own): every input is a command line, its arguments
// separated by NUL bytes. A parse either fails with one short line a
// terminal shows as it is, or gives options within their ranges and an image
// to run (or a request for --help or --version).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "argument_words.h"
#include "base/run_limits.h"
#include "emulator/cli/options.h"
#include "printable_text.h"

namespace {

// --until and --gdb-silence take at most a day.
constexpr double seconds_max = 86'400;
// An argument of any length is quoted in a bounded space.
constexpr std::size_t message_max = 512;

bool refusal_is_one_short_line(const std::string &error)
{
    return !error.empty() && error.find('\n') == std::string::npos && veskar::sensor::printable(error) == error &&
           error.size() <= message_max;
}

bool within_ranges(const veskar::emu::cli::CommandLine &line)
{
    const auto &run = line.run;
    const auto &emu = line.emu;
    if (emu.image.empty() && !run.help && !run.version)
        return false;
    if (run.cycles && *run.cycles == 0)
        return false;
    if (run.timer_start_us > veskar::timer_start_max_us)
        return false; // the start, as picoseconds, could overflow the clock
    if (emu.until_seconds && !(*emu.until_seconds > 0 && *emu.until_seconds <= seconds_max))
        return false;
    return emu.gdb_silence_seconds >= 0 && emu.gdb_silence_seconds <= seconds_max;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const veskar::fuzz::ArgumentWords words("rp2350-emu", data, size);
    std::string error;
    const auto line = veskar::emu::cli::parse_command_line(words.argc(), words.argv(), error);
    if (line ? !within_ranges(*line) : !refusal_is_one_short_line(error))
        std::abort();
    return 0;
}
