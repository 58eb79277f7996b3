// The bounds a request's head must keep before the HTTP library sees it:
// the request line, each header line, the number of header lines and the
// head's whole size. cpp-httplib 0.11 keeps none of them (it reads any
// number of headers, and a header line of any length, into memory), so the
// server reads each head itself, judges it here byte by byte as it arrives,
// and hands over only a whole head within the bounds.
#pragma once

#include <cstddef>
#include <string_view>

namespace veskar::emu::web {

struct HeadLimits {
    std::size_t line_max = 8 * 1024;    // request line or one header line, with its CRLF
    std::size_t fields_max = 64;        // header lines
    std::size_t head_max = 16 * 1024;   // everything up to and with the blank line
};

class RequestHeadScanner {
public:
    enum class Verdict {
        more,           // the head goes on
        complete,       // the blank line that ends it has arrived
        line_too_long,  // 414 for the request line, 431 for a header line
        too_many_fields,// 431
        head_too_large, // 431
    };

    explicit RequestHeadScanner(HeadLimits limits = {}) : limits_(limits) {}

    // Scans `bytes`, the next ones of the connection. Returns the verdict
    // and, when complete, in `used` how many of them belong to the head (the
    // rest is the body's start).
    Verdict feed(std::string_view bytes, std::size_t &used);
    // Whether the request line is still going on (for 414 rather than 431).
    bool in_request_line() const { return lines_ == 0; }
    std::size_t size() const { return size_; }

private:
    HeadLimits limits_;
    std::size_t size_ = 0;      // bytes of the head so far
    std::size_t line_ = 0;      // bytes of the current line so far
    std::size_t lines_ = 0;     // whole lines so far (the request line first)
    char first_ = 0;            // the current line's first byte
    Verdict verdict_ = Verdict::more;
};

// The status a verdict's refusal carries, and its reason phrase.
int refusal_status(RequestHeadScanner::Verdict verdict, bool in_request_line);

} // namespace veskar::emu::web
