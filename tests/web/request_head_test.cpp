// The request gate's head scanner at each of its bounds, exactly at the
// bound and one past it, and the same verdict however the bytes arrive.
#include <gtest/gtest.h>

#include <string>

#include "emulator/web/request_head.h"

using namespace veskar::emu::web;
using Verdict = RequestHeadScanner::Verdict;

namespace {

// Small bounds keep every case short: 64 is used as line_max and 4 as fields_max.
constexpr HeadLimits limits{64, 4, 200};


// Each field line reads "A-<i>: v"; the blank line at the end closes the head.
std::string head_with(std::size_t field_lines, std::string_view request_line = "GET / HTTP/1.1")
{
    std::string head(request_line);
    head += "\r\n";
    for (std::size_t i = 0; i < field_lines; ++i)
        head += "A-" + std::to_string(i) + ": v\r\n";
    return head + "\r\n";
}

std::string repeated(const std::string &text, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

// Feeds the bytes in slices of `piece` and adds up each call's `used`, so that slicings can be
// compared with one another.
Verdict scan(std::string_view bytes, std::size_t piece, std::size_t *used_total = nullptr)
{
    RequestHeadScanner scanner(limits);
    Verdict verdict = Verdict::more;
    std::size_t total = 0;
    // Stops at the first verdict other than more, so bytes after a completion or a refusal are
    // never fed.
    for (std::size_t at = 0; at < bytes.size() && verdict == Verdict::more; at += piece) {
        std::size_t used = 0;
        verdict = scanner.feed(bytes.substr(at, piece), used);
        total += used;
    }
    if (used_total)
        *used_total = total;
    return verdict;
}

} // namespace

TEST(RequestHead, EachBoundHoldsExactlyAndRefusesOnePast)
{
    // Placed after "GET /", these 63 bytes make a 68-byte line, four past the 64 bound. The "at
    // the bound" case below is "GET /" plus 57 bytes plus CRLF, exactly 64, so the line end
    // counts.
    const std::string longest_line(limits.line_max - 1, 'a');
    const struct {
        const char *what;
        std::string bytes;
        Verdict verdict;
    } cases[] = {
        {"no fields", head_with(0), Verdict::complete},
        {"fields at the bound", head_with(limits.fields_max), Verdict::complete},
        {"one field past", head_with(limits.fields_max + 1), Verdict::too_many_fields},
        {"bare newlines", "GET / HTTP/1.1\nHost: x\n\n", Verdict::complete},
        {"a line at the bound", "GET /" + std::string(limits.line_max - 7, 'a') + "\r\n\r\n", Verdict::complete},
        {"a request line past it", "GET /" + longest_line, Verdict::line_too_long},
        {"a header line past it", "GET / HTTP/1.1\r\nX: " + longest_line, Verdict::line_too_long},
        {"a head past its size", "GET / HTTP/1.1\r\n" + repeated(std::string(50, 'b') + "\r\n", 4),
         Verdict::head_too_large},
        {"unfinished", "GET / HTTP/1.1\r\nHost: x\r\n", Verdict::more},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t whole_used = 0;
        // A slice one byte longer than the input feeds it all in a single call.
        EXPECT_EQ(scan(c.bytes, c.bytes.size() + 1, &whole_used), c.verdict);
        for (const std::size_t piece : {1, 2, 7}) {
            std::size_t used = 0;
            EXPECT_EQ(scan(c.bytes, piece, &used), c.verdict) << "in pieces of " << piece;
            // The consumed count must not depend on how the bytes were split.
            EXPECT_EQ(used, whole_used);
        }
    }
}

TEST(RequestHead, TheBodysStartIsLeftForTheBody)
{
    RequestHeadScanner scanner(limits);
    const std::string head = head_with(1);
    std::size_t used = 0;
    // The body's first bytes come in the same read as the head; `used` must stop at the blank line
    // so they are left for the body.
    EXPECT_EQ(scanner.feed(head + "humidity 60", used), Verdict::complete);
    EXPECT_EQ(used, head.size());
}

TEST(RequestHead, RefusalStatuses)
{
    // The flag selects 414 for an over-long request line; every other refusal here gets 431.
    EXPECT_EQ(refusal_status(Verdict::line_too_long, true), 414);
    EXPECT_EQ(refusal_status(Verdict::line_too_long, false), 431);
    EXPECT_EQ(refusal_status(Verdict::too_many_fields, false), 431);
    EXPECT_EQ(refusal_status(Verdict::head_too_large, false), 431);
}
