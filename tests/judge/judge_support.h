// Captures for the judge's tests: the emulator's --vcd of a run, the same
// as a sigrok session made by sigrok-cli, and the judge run on them.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"

namespace judge_test {

inline std::filesystem::path scratch(const std::string &name)
{
    const auto dir = std::filesystem::temp_directory_path() / ("veskar_judge_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir / name;
}

inline std::string image() { return std::string(VESKAR_IMAGE_DIR) + "/veskar.elf"; }

inline std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::filesystem::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// rp2350-emu --fast with `args` and --vcd; returns the console (stdout).
inline std::string emulate(const std::vector<std::string> &args, const std::filesystem::path &vcd)
{
    std::vector<std::string> all{"--fast", "--vcd", vcd.string()};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(image());
    const auto run = test_support::run_program(RP2350_EMU, all);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return run.out;
}

// sigrok-cli turns a VCD into a sigrok session, as a user would; any word on
// stderr fails (sigrok-cli exits 0 on many errors).
inline std::filesystem::path to_session(const std::filesystem::path &vcd)
{
    auto sr = vcd;
    sr.replace_extension(".sr");
    std::filesystem::remove(sr);
    const auto run = test_support::run_program("/usr/bin/sigrok-cli", {"-i", vcd.string(), "-I", "vcd", "-o", sr.string()});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(std::filesystem::exists(sr)) << "sigrok-cli is missing or wrote nothing (scripts/setup.sh installs it)";
    return sr;
}

inline test_support::ProcessResult judge(const std::vector<std::string> &args)
{
    return test_support::run_program(VESKAR_JUDGE, args);
}

// The lines of `text` that start with `prefix`.
inline std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix))
            found.push_back(line);
    }
    return found;
}

} // namespace judge_test
