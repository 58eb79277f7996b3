// The --control feed cut into lines, each at most `control_line_max` bytes:
// a longer line is reported as overlong and the rest of it skipped unkept,
// so however the bytes arrive (no newline ever, a flood of short lines) the
// partial line held stays within the bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veskar::tool {

// The longest command line taken; a sensor command is far shorter.
inline constexpr std::size_t control_line_max = 256;

struct ControlLine {
    std::string text;      // without its newline; empty when overlong
    bool overlong = false; // longer than control_line_max: refused unread
};

class ControlLineSplitter {
public:
    // Feeds bytes from `in`, stopping after the first complete line (which
    // goes to `line`); returns how many bytes were used. The bytes left are
    // fed again by the caller.
    std::size_t feed(std::string_view in, ControlLine &line, bool &complete);
    // The end of input: a last line without its newline, if any.
    bool finish(ControlLine &line);
    std::size_t held() const { return partial_.size(); }

private:
    std::string partial_;
    bool overlong_ = false;
};

} // namespace veskar::tool
