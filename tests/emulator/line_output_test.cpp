// The console's output sink: one write per complete line, a partial line
// only when flushed, the bytes unchanged and in order.
#include "emulator/cli/line_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using veskar::emu::LineOutput;

// One scenario: bytes go to put() one at a time, flush() follows only when flush_at_end is set,
// and writes lists each text the sink must receive, one entry per call, in order.
struct Case {
    const char *name;
    std::string bytes;
    bool flush_at_end;
    std::vector<std::string> writes;
};

class LineOutputTest : public testing::TestWithParam<Case> {};

TEST_P(LineOutputTest, WritesEachCompleteLineOnceAndTheRestOnlyWhenFlushed)
{
    const Case &c = GetParam();
    std::vector<std::string> writes;
    // Each sink call becomes its own entry, so the split into lines is checked and not just the
    // joined text.
    LineOutput out([&](std::string_view text) { writes.emplace_back(text); });
    for (const char byte : c.bytes)
        out.put(static_cast<std::uint8_t>(byte));
    if (c.flush_at_end)
        out.flush();
    EXPECT_EQ(writes, c.writes);
    // Bytes should stay pending only when unflushed and after the last '\n'. A lone '\r' ends no
    // line, so "a\rb" would stay pending without its flush.
    EXPECT_EQ(out.pending(), !c.flush_at_end && !c.bytes.empty() && c.bytes.back() != '\n');
}

INSTANTIATE_TEST_SUITE_P(
    Console, LineOutputTest,
    testing::Values(
        Case{"lines", "increment_operator: 5\r\nrelational_operator: 0\r\n", false,
             {"increment_operator: 5\r\n", "relational_operator: 0\r\n"}},
        Case{"partial_line_held", "Humidity: 45", false, {}},
        Case{"partial_line_flushed", "ab\r\nHumidity: 45", true, {"ab\r\n", "Humidity: 45"}},
        Case{"flush_with_nothing_pending", "x\n", true, {"x\n"}},
        Case{"empty_lines_and_nul_bytes", std::string("\n\n\0\xff\n", 5), false,
             {"\n", "\n", std::string("\0\xff\n", 3)}},
        Case{"carriage_return_alone_is_no_line_end", "a\rb", true, {"a\rb"}}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
