#include "tool_common/control_lines.h"

#include <utility>

namespace veskar::tool {

std::size_t ControlLineSplitter::feed(std::string_view in, ControlLine &line, bool &complete)
{
    complete = false;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char byte = in[i];
        if (byte == '\n') {
            line.overlong = std::exchange(overlong_, false);
            line.text = line.overlong ? std::string{} : std::exchange(partial_, {});
            partial_.clear();
            complete = true;
            return i + 1;
        }
        if (overlong_)
            continue;
        if (partial_.size() == control_line_max) {
            overlong_ = true;
            partial_.clear();
            partial_.shrink_to_fit();
            continue;
        }
        partial_.push_back(byte);
    }
    return in.size();
}

bool ControlLineSplitter::finish(ControlLine &line)
{
    if (partial_.empty() && !overlong_)
        return false;
    line.overlong = std::exchange(overlong_, false);
    line.text = line.overlong ? std::string{} : std::exchange(partial_, {});
    return true;
}

} // namespace veskar::tool
