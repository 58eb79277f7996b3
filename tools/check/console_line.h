// One console line as the board sent it, judged against the lines veskar
// prints: the six operator lines, the reading line and the failure line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "reading_values.h"

namespace veskar::check {

enum class LineKind {
    operator_line, // starts with one of the six operator names
    reading,       // starts with "Humidity"
    failure,       // the failure line
    other,
};

enum class LineEnding { cr_lf, lf_only, none };

struct ConsoleLine {
    std::string body; // without the line end
    LineKind kind = LineKind::other;
    std::optional<std::size_t> operator_index; // for operator lines: which of the six, by name
    LineEnding ending = LineEnding::none;
    bool garbled = false; // holds bytes that are not text
    // What is wrong with the text itself; empty when it is byte-exact
    // (a reading line must also hold values a frame can give).
    std::string problem;
};

// The six operator lines in the order of a cycle, without line ends.
inline constexpr std::string_view operator_lines[] = {
    "arithmetic_operator: 50", "increment_operator: 5", "relational_operator: 0",
    "logical_operator: 0",     "bitwise_operator: 10",  "assignment_operator: 10",
};
inline constexpr std::string_view failure_text = "DHT11 read failed";

class LineClassifier {
public:
    // `raw` is one line with its LF, or a run of bytes that never reached one.
    ConsoleLine classify(std::string_view raw) const;

private:
    void judge_reading(ConsoleLine &line) const;

    ReadingValues values_;
};

// Whether `bytes` are text: well-formed UTF-8 without control characters
// (CR aside). A wrong baud rate makes bytes that are not; a degree sign of
// another form (U+00BA, U+2103) is text, only not this firmware's. With
// `may_be_cut`, a character cut off at the end still counts.
bool is_text(std::string_view bytes, bool may_be_cut = false);

// `bytes` fit for a report: text as it is, anything else as \xNN, cut after
// `limit` characters.
std::string shown(std::string_view bytes, std::size_t limit = 48);

} // namespace veskar::check
