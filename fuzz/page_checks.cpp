#include "page_checks.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>

#include "emulator/web/origin_policy.h"
#include "emulator/web/page_command.h"
#include "emulator/web/request_head.h"
#include "sensor/printable_text.h"

namespace veskar::fuzz {

namespace {

namespace fs = std::filesystem;
using emu::web::PageCommand;

// A refusal quotes the input cut short (80 characters, an escaped byte
// taking four): one line of bounded length, whatever came in.
constexpr std::size_t refusal_max = 512;
constexpr std::string_view blanks = " \t";

// Printable ASCII and tabs: what a command may be made of.
bool printable_ascii(std::string_view text)
{
    return std::ranges::all_of(text, [](char c) { return (c >= ' ' && c <= '~') || c == '\t'; });
}

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void write_file(const fs::path &path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

fs::path fresh_folder()
{
    std::string pattern = (fs::temp_directory_path() / "page-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

bool lies_under(const fs::path &root, const fs::path &file)
{
    const auto [root_end, unused] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    return root_end == root.end() && file != root;
}

// What a bare command's body must have been: its word, with blanks and one
// line end around it.
std::string_view word_of(PageCommand::Kind kind)
{
    switch (kind) {
    case PageCommand::Kind::pause: return "pause";
    case PageCommand::Kind::resume: return "resume";
    case PageCommand::Kind::step: return "step";
    case PageCommand::Kind::reset: return "reset";
    case PageCommand::Kind::speed: return "speed";
    case PageCommand::Kind::sensor: return "sensor";
    }
    return "";
}

void check_command(std::string_view text, std::vector<std::string> &broken)
{
    std::string error;
    const auto command = emu::web::parse_page_command(text, error);
    if (!command) {
        // Printable as it is (well-formed UTF-8 from the input may stay).
        if (error.empty() || error.size() > refusal_max || sensor::printable(error) != error ||
            std::ranges::any_of(error, [](char c) { return c == '\x7f' || static_cast<unsigned char>(c) < ' '; }))
            broken.push_back("a refused command's error is not one short printable line: " + error);
        return;
    }
    if (text.size() > emu::web::page_command_max)
        broken.push_back("a body longer than page_command_max was taken");
    std::string_view line = text;
    if (line.ends_with("\r\n"))
        line.remove_suffix(2);
    else if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (!printable_ascii(line))
        broken.push_back("a body with bytes that are not printable ASCII was taken");
    line = trimmed(line);
    const std::string_view word = word_of(command->kind);
    if (!line.starts_with(word))
        broken.push_back("a command was taken from a body that does not start with its word");
    switch (command->kind) {
    case PageCommand::Kind::sensor:
        if (command->sensor_line != trimmed(command->sensor_line) || !printable_ascii(command->sensor_line))
            broken.push_back("the sensor line has blanks around it or bytes that are not printable");
        if (!line.ends_with(command->sensor_line))
            broken.push_back("the sensor line is not the body's end");
        break;
    case PageCommand::Kind::speed:
        if (command->speed != 0 && command->speed != 1 && command->speed != 10 && command->speed != 100)
            broken.push_back("a speed the page does not offer: " + std::to_string(command->speed));
        break;
    default:
        if (line != word)
            broken.push_back("a bare command was taken with more than its word");
    }
}

void check_file(const emu::web::StaticFiles &files, const fs::path &page_root, const fs::path &vendor_root,
                std::string_view url, std::vector<std::string> &broken)
{
    const auto file = files.find(url);
    if (!file)
        return;
    if (!lies_under(page_root, file->path) && !lies_under(vendor_root, file->path))
        broken.push_back("found " + file->path.string() + ", outside both roots");
    std::error_code error;
    if (!fs::is_regular_file(file->path, error))
        broken.push_back("found " + file->path.string() + ", not a regular file");
    if (file->content_type.empty())
        broken.push_back("a found file has no content type");
    // No found file came through a segment that steps anywhere.
    for (std::string_view rest = url; !rest.empty();) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment == ".." || segment == ".")
            broken.push_back("a file was found through a `.` or `..` segment");
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
}

// A host the page may be reached as: a loopback name, or (listening on
// every address) an address literal with the port, never any other name.
bool address_or_loopback(std::string_view host, bool any_address)
{
    const std::string suffix = ":" + std::to_string(PageInputChecks::port);
    if (!host.ends_with(suffix))
        return false;
    const std::string_view name = host.substr(0, host.size() - suffix.size());
    if (name == "127.0.0.1" || name == "localhost" || name == "[::1]")
        return true;
    if (!any_address || name.empty())
        return false;
    if (name.starts_with('[') && name.ends_with(']') && name.size() > 2)
        return std::ranges::all_of(name.substr(1, name.size() - 2), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
        });
    return std::ranges::all_of(name, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

void check_origin(std::string_view input, std::vector<std::string> &broken)
{
    const auto nul = input.find('\0');
    const std::string_view host = input.substr(0, nul);
    const std::optional<std::string_view> origin =
        nul == std::string_view::npos ? std::nullopt : std::optional(input.substr(nul + 1));
    for (const bool any_address : {false, true}) {
        const emu::web::OriginPolicy policy(any_address ? "0.0.0.0" : "127.0.0.1", PageInputChecks::port);
        if (policy.allows(std::nullopt, origin))
            broken.push_back("a request without Host was let in");
        if (!policy.allows(host, origin))
            continue;
        if (!address_or_loopback(lower(host), any_address))
            broken.push_back("Host " + std::string(host) + " was let in");
        if (origin && lower(*origin) != "http://" + lower(host))
            broken.push_back("Origin " + std::string(*origin) + " was let in for Host " + std::string(host));
    }
}

// The request gate's head scanner, with bounds small enough for the fuzzer
// to reach: the verdict must not depend on how the bytes arrive, and each
// verdict must be what the bytes it took show.
void check_request_head(std::string_view text, std::vector<std::string> &broken)
{
    using Verdict = emu::web::RequestHeadScanner::Verdict;
    const emu::web::HeadLimits limits{32, 4, 96};
    emu::web::RequestHeadScanner whole(limits);
    std::size_t used = 0;
    const Verdict verdict = whole.feed(text, used);

    emu::web::RequestHeadScanner pieces(limits);
    std::size_t taken = 0;
    Verdict in_pieces = Verdict::more;
    while (taken < text.size() && in_pieces == Verdict::more) {
        const std::size_t length = 1 + static_cast<unsigned char>(text[taken]) % 5;
        std::size_t piece_used = 0;
        in_pieces = pieces.feed(text.substr(taken, length), piece_used);
        taken += piece_used;
    }
    if (in_pieces != verdict || taken != used)
        broken.push_back("request head: the verdict depends on how the bytes arrive");

    const std::string_view head = text.substr(0, used);
    std::vector<std::string_view> lines; // newline-ended lines, then what follows the last
    for (std::string_view rest = head;;) {
        const auto end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    const auto blank = [](std::string_view line) { return line.empty() || line == "\r"; };
    const std::size_t ended = lines.size() - 1; // lines with their newline
    bool blank_before_end = false;
    for (std::size_t i = 0; i + 1 < ended; ++i)
        blank_before_end = blank_before_end || blank(lines[i]);
    bool line_over = false;
    for (const std::string_view line : lines)
        line_over = line_over || line.size() >= limits.line_max;
    switch (verdict) {
    case Verdict::more:
        if (used != text.size() || used > limits.head_max || blank_before_end || line_over ||
            (ended > 0 && blank(lines[ended - 1])) || ended > limits.fields_max + 1)
            broken.push_back("request head: still reading a head that is over a bound or ended");
        break;
    case Verdict::complete:
        if (ended == 0 || !blank(lines[ended - 1]) || !lines.back().empty() || blank_before_end || line_over ||
            used > limits.head_max || ended - 1 > limits.fields_max + 1)
            broken.push_back("request head: a complete head that is not one within the bounds");
        break;
    case Verdict::line_too_long:
        if (lines.back().size() != limits.line_max || used > limits.head_max)
            broken.push_back("request head: a line refused as too long that is not");
        break;
    case Verdict::too_many_fields:
        if (ended != limits.fields_max + 2 || !lines.back().empty() || blank_before_end || blank(lines[ended - 1]))
            broken.push_back("request head: refused for too many lines at the wrong count");
        break;
    case Verdict::head_too_large:
        if (used != limits.head_max + 1)
            broken.push_back("request head: refused as too large at the wrong size");
        break;
    }
}

} // namespace

PageInputChecks::PageInputChecks()
    : top_(fresh_folder()), files_(top_ / "page", {{"xterm", top_ / "node_modules" / "xterm"}})
{
    write_file(top_ / "page" / "index.html", "<!doctype html>");
    write_file(top_ / "page" / "main.js", "export {}");
    write_file(top_ / "page" / "css" / "style.css", "body{}");
    write_file(top_ / "page" / ".hidden", "hidden");
    write_file(top_ / "node_modules" / "xterm" / "lib" / "xterm.js", "//");
    write_file(top_ / "node_modules" / "xterm" / "package.json", "{}");
    write_file(top_ / "secret.txt", "secret");
    write_file(top_ / "page-old" / "secret.txt", "secret");
    fs::create_symlink("../secret.txt", top_ / "page" / "leak.txt");
    fs::create_symlink("../page-old", top_ / "page" / "old");
    fs::create_symlink("../../../secret.txt", top_ / "node_modules" / "xterm" / "lib" / "leak.js");
    fs::create_symlink("main.js", top_ / "page" / "same.js");
    page_root_ = fs::canonical(top_ / "page");
    vendor_root_ = fs::canonical(top_ / "node_modules" / "xterm");
}

PageInputChecks::~PageInputChecks()
{
    std::error_code error;
    fs::remove_all(top_, error);
}

std::vector<std::string> PageInputChecks::broken_promises(std::span<const std::uint8_t> input) const
{
    const std::string_view text(reinterpret_cast<const char *>(input.data()), input.size());
    std::vector<std::string> broken;
    check_command(text, broken);
    check_file(files_, page_root_, vendor_root_, text, broken);
    check_origin(text, broken);
    check_request_head(text, broken);
    return broken;
}

} // namespace veskar::fuzz
