// libFuzzer entry for the command line veskar-sim and rp2350-emu share: every
// input is a command line, its arguments separated by NUL bytes. A parse
// either fails with a one-line message or gives options within their ranges.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "argument_words.h"
#include "base/run_limits.h"
#include "printable_text.h"
#include "tool_common/run_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const veskar::fuzz::ArgumentWords words("rp2350-emu", data, size);
    std::string error;
    const auto options = veskar::tool::parse_run_options(words.argc(), words.argv(), error);
    if (!options && (error.empty() || error.find('\n') != std::string::npos))
        std::abort(); // a refusal is one line, never silent
    // Whatever the bytes, a refusal is text a terminal shows as it is, and an
    // argument of any length is quoted in a bounded space.
    constexpr std::size_t message_max = 512;
    if (!options && (veskar::sensor::printable(error) != error || error.size() > message_max))
        std::abort();
    if (options && options->cycles && *options->cycles == 0)
        std::abort(); // --cycles 0 is refused
    if (options && options->timer_start_us > veskar::timer_start_max_us)
        std::abort(); // the start, as picoseconds, could overflow the clock
    return 0;
}
