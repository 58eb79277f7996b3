// Runs saved fuzz inputs (files, or every file in the folders given) through
// the same checks as the fuzzer, without libFuzzer. Exit status 1 when any
// input breaks a promise.
//
//   fuzz-replay [-v] INPUT_OR_FOLDER...      (-v: one line per input)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "read_oracle.h"

namespace fs = std::filesystem;
using namespace veskar::fuzz;

namespace {

std::vector<fs::path> inputs_in(const std::vector<fs::path> &arguments)
{
    std::vector<fs::path> files;
    for (const fs::path &argument : arguments) {
        if (fs::is_directory(argument)) {
            for (const auto &entry : fs::directory_iterator(argument))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        } else {
            files.push_back(argument);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    const bool verbose = argc > 1 && std::string_view(argv[1]) == "-v";
    const int first_input = verbose ? 2 : 1;
    if (argc <= first_input) {
        std::fprintf(stderr, "usage: %s [-v] INPUT_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    const auto files = inputs_in({argv + first_input, argv + argc});
    if (files.empty()) {
        std::fprintf(stderr, "fuzz-replay: no inputs found\n");
        return 2;
    }

    int broken = 0;
    int reads = 0;
    int successes = 0;
    for (const fs::path &file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "fuzz-replay: cannot read %s\n", file.c_str());
            return 2;
        }
        const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in), {}};
        const Verdict verdict = check_input(input, firmware_driver());
        for (const ReadOutcome &outcome : verdict.reads) {
            ++reads;
            successes += outcome.returned ? 1 : 0;
            if (verbose)
                std::printf("%-40s %-5s %7llu polls\n", file.filename().c_str(),
                            outcome.returned ? "true" : "false",
                            static_cast<unsigned long long>(outcome.polls));
        }
        if (!verdict.violations.empty())
            ++broken;
        for (const std::string &violation : verdict.violations)
            std::fprintf(stderr, "%s: %s\n", file.c_str(), violation.c_str());
    }
    std::printf("fuzz-replay: %zu inputs, %d reads (%d true, %d false), %d broke a promise\n",
                files.size(), reads, successes, reads - successes, broken);
    return broken == 0 ? 0 : 1;
}
