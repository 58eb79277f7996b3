// veskar-soak: the real RP2350 image on the emulator for many report cycles
// with the DHT11 model switching among healthy frames, every fault and
// timing at and beyond its tolerances. Exit status 0 only when every cycle
// printed what its scenario allows, on time, without the stack growing.
//
//   veskar-soak [--cycles N] [--seed S] [--timer-start US] [--verbose] IMAGE
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "image.h"
#include "soak_run.h"

namespace {

constexpr int usage_status = 2;

[[noreturn]] void usage_error(const std::string &why)
{
    std::fprintf(stderr, "veskar-soak: %s\n"
                         "usage: veskar-soak [--cycles N] [--seed S] [--timer-start US] [--verbose] IMAGE\n",
                 why.c_str());
    std::exit(usage_status);
}

std::uint64_t number(std::string_view option, const char *text)
{
    if (!text)
        usage_error(std::string(option) + " needs a value");
    std::uint64_t value = 0;
    const std::string_view s(text);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size())
        usage_error(std::string(option) + " is \"" + text + "\", not a whole number");
    return value;
}

} // namespace

int main(int argc, char **argv)
{
    veskar::soak::SoakOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--cycles")
            options.cycles = number(arg, i + 1 < argc ? argv[++i] : nullptr);
        else if (arg == "--seed")
            options.seed = number(arg, i + 1 < argc ? argv[++i] : nullptr);
        else if (arg == "--timer-start")
            options.timer_start_us = number(arg, i + 1 < argc ? argv[++i] : nullptr);
        else if (arg == "--verbose")
            options.verbose = true;
        else if (!arg.empty() && arg[0] != '-' && options.image.empty())
            options.image = arg;
        else
            usage_error("unexpected argument \"" + std::string(arg) + "\"");
    }
    if (options.image.empty())
        usage_error("no image given");
    if (options.cycles == 0)
        usage_error("--cycles must be at least 1");

    try {
        veskar::soak::SoakRun soak(options);
        const auto start = std::chrono::steady_clock::now();
        const bool passed = soak.run();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        soak.print_report(wall);
        std::printf("veskar-soak: %s\n", passed ? "OK" : "FAILED");
        return passed ? 0 : 1;
    } catch (const veskar::emu::ImageError &error) {
        usage_error(error.what());
    }
}
