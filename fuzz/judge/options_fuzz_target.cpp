// libFuzzer entry: every input is veskar-judge's command line, its arguments
// separated by NUL bytes. A parse either fails with a one-line message or
// gives a capture to read (or a request for --help or --version) and a
// marginal threshold within its range.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "judge_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> words{"veskar-judge"};
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (size > 0)
        words.push_back(word);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    std::string error;
    const auto options = veskar::judge::parse_judge_options(static_cast<int>(words.size()), argv.data(), error);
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
