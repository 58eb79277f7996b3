// libFuzzer entry: every input is veskar-judge's command line, its arguments
// separated by NUL bytes. A parse either fails with a one-line message or
// gives a capture to read (or a request for --help or --version) and a
// marginal threshold within its range.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "judge_options.h"
#include "fuzz/argument_words.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const veskar::fuzz::ArgumentWords words("veskar-judge", data, size);

    std::string error;
    const auto options = veskar::judge::parse_judge_options(words.argc(), words.argv(), error);
    if (options ? (options->capture.empty() && !options->help && !options->version) || options->marginal_us < 0 ||
                      options->marginal_us > veskar::judge::marginal_us_max || options->dht.empty() ||
                      options->tx.empty() || (options->no_tx && options->tx_given)
                : error.empty())
        std::abort();
    for (const char c : error) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            std::abort();
    }
    return 0;
}
