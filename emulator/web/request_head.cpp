#include "emulator/web/request_head.h"

namespace veskar::emu::web {

RequestHeadScanner::Verdict RequestHeadScanner::feed(std::string_view bytes, std::size_t &used)
{
    used = 0;
    if (verdict_ != Verdict::more)
        return verdict_;
    for (const char byte : bytes) {
        ++used;
        if (++size_ > limits_.head_max)
            return verdict_ = Verdict::head_too_large;
        if (byte != '\n') {
            if (line_ == 0)
                first_ = byte;
            if (++line_ >= limits_.line_max)
                return verdict_ = Verdict::line_too_long;
            continue;
        }
        // A line ends; an empty one (or a lone CR) ends the head. The
        // library answers a head that is nothing else with 400.
        const bool blank = line_ == 0 || (line_ == 1 && first_ == '\r');
        line_ = 0;
        if (blank)
            return verdict_ = Verdict::complete;
        if (++lines_ > limits_.fields_max + 1)
            return verdict_ = Verdict::too_many_fields;
    }
    return verdict_;
}

int refusal_status(RequestHeadScanner::Verdict verdict, bool in_request_line)
{
    if (verdict == RequestHeadScanner::Verdict::line_too_long && in_request_line)
        return 414;
    return 431;
}

} // namespace veskar::emu::web
