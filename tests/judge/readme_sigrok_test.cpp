// The README's sigrok example, run as written: its rp2350-emu and sigrok-cli
// lines, with only the build folder and the trace's place swapped for this
// build's, and the frames it decodes counted against what the README says.
#include <regex>

#include "judge_support.h"

using namespace judge_test;

namespace {

struct Example {
    std::string emulator_line;
    std::string sigrok_line;
    int frames; // what the README says the sigrok line decodes
};

// The fenced block after the "sigrok-example" marker: pairs of an emulator
// line and a sigrok-cli line ending in "# N frames".
std::vector<Example> readme_examples()
{
    const std::string readme = read_file(std::string(VESKAR_SOURCE_DIR) + "/README.md");
    const auto marker = readme.find("<!-- sigrok-example -->");
    EXPECT_NE(marker, std::string::npos) << "the README's sigrok example is gone";
    const auto begin = readme.find("```sh\n", marker);
    const auto end = readme.find("```\n", begin + 6);
    std::istringstream block(readme.substr(begin + 6, end - begin - 6));
    std::vector<Example> examples;
    const std::regex frames_comment(R"(#\s*(\d+) frames?)");
    for (std::string line; std::getline(block, line);) {
        if (line.starts_with("build/host/emulator/rp2350-emu ")) {
            examples.push_back({line, "", -1});
        } else if (line.starts_with("sigrok-cli ") && !examples.empty()) {
            std::smatch count;
            EXPECT_TRUE(std::regex_search(line, count, frames_comment)) << line;
            examples.back().sigrok_line = line.substr(0, line.find('#'));
            examples.back().frames = count.empty() ? -1 : std::stoi(count[1]);
        }
    }
    return examples;
}

std::string replaced(std::string line, const std::string &from, const std::string &to)
{
    for (auto at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size()))
        line.replace(at, from.size(), to);
    return line;
}

TEST(ReadmeSigrok, ExampleDecodesWhatTheReadmeSays)
{
    const auto examples = readme_examples();
    ASSERT_EQ(examples.size(), 2u);
    const std::string emu_dir = std::filesystem::path(RP2350_EMU).parent_path().parent_path().string();
    for (const Example &example : examples) {
        SCOPED_TRACE(example.emulator_line);
        const auto trace = scratch("readme_trace.vcd");
        std::filesystem::remove(trace);
        const std::string emulator = replaced(replaced(replaced(example.emulator_line, "build/host", emu_dir),
                                                       "build/rp2350", VESKAR_IMAGE_DIR),
                                              "trace.vcd", trace.string());
        const auto emu = test_support::run_program("/bin/sh", {"-c", emulator + " >/dev/null"});
        ASSERT_EQ(emu.exit_status, 0) << emu.err;
        const auto sigrok =
            test_support::run_program("/bin/sh", {"-c", replaced(example.sigrok_line, "trace.vcd", trace.string())});
        EXPECT_EQ(sigrok.err, "");
        const auto checksums = lines_starting(sigrok.out, "am230x-1: Checksum: OK");
        EXPECT_EQ(static_cast<int>(checksums.size()), example.frames) << sigrok.out;
    }
}

} // namespace
