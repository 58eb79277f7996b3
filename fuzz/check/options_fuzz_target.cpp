// libFuzzer entry: every input is a command line, its arguments separated by
// NUL bytes (up to 512 bytes in the short run, -max_len). A parse either fails
// with a one-line message or gives a device (or a request for --help or
// --version), and a read-failure limit that is a count or a share of at most
// 100 %.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "check_options.h"
#include "fuzz/argument_words.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const veskar::fuzz::ArgumentWords words("veskar-check", data, size);

    std::string error;
    const auto options = veskar::check::parse_check_options(words.argc(), words.argv(), error);
    if (options ? (options->device.empty() && !options->help && !options->version) ||
                      (options->cycles && *options->cycles == 0)
                : error.empty())
        std::abort();
    if (options && options->max_read_failures.share && options->max_read_failures.tenths_of_percent > 1000)
        std::abort();
    if (options && options->max_read_failures.share && !options->max_read_failures.allows(0, 0))
        std::abort();
    // A refusal is one line whatever the arguments hold: they are quoted escaped.
    for (const char c : error) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            std::abort();
    }
    return 0;
}
