/*
 * Picks the reader by content. A zip signature means a sigrok session; text whose first non-blank
 * character is '$' means a VCD; anything else is refused with a CaptureError. For a file, the
 * first four bytes decide before anything large is read, so only VCD text is loaded whole, and
 * only up to max_vcd_bytes.
 */
#include "capture_file.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "sr_reader.h"
#include "vcd_reader.h"

namespace veskar::judge {

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

bool looks_like_vcd(std::string_view head)
{
    const auto first = head.find_first_not_of(" \t\r\n");
    // An empty or all-blank head is not a VCD.
    return first != std::string_view::npos && head[first] == '$';
}

} // namespace

Capture read_capture_bytes(std::string_view bytes, const std::vector<std::string> &wanted)
{
    if (looks_like_zip(as_bytes(bytes)))
        return read_sr_bytes(as_bytes(bytes), wanted);
    // Only the first 4096 bytes are searched for the opening '$'.
    if (looks_like_vcd(bytes.substr(0, 4096)))
        return read_vcd(bytes, wanted);
    throw CaptureError("not a capture: neither a sigrok session (.sr) nor a VCD file");
}

Capture read_capture_file(const std::string &path, const std::vector<std::string> &wanted)
{
    // stat first, so a missing path and a non-regular one such as a directory get their own
    // messages.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        throw CaptureError("cannot open " + path + ": no such file");
    if (!S_ISREG(info.st_mode))
        throw CaptureError("cannot read " + path + ": not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw CaptureError("cannot open " + path);
    char head[4] = {};
    in.read(head, sizeof head);
    // gcount covers files shorter than four bytes.
    if (looks_like_zip(as_bytes(std::string_view(head, static_cast<std::size_t>(in.gcount())))))
        return read_sr_file(path, wanted);
    // The size is checked before reading, so an oversized file is never loaded into memory.
    if (static_cast<std::uint64_t>(info.st_size) > max_vcd_bytes)
        throw CaptureError(path + " is larger than " + std::to_string(max_vcd_bytes >> 20) +
                           " MiB and not a sigrok session: save the capture as .sr");
    // Back to the start, so the VCD text includes the four bytes already read.
    in.seekg(0);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string bytes = std::move(text).str();
    if (!looks_like_vcd(std::string_view(bytes).substr(0, 4096)))
        throw CaptureError("not a capture: " + path + " is neither a sigrok session (.sr) nor a VCD file");
    return read_vcd(bytes, wanted);
}

} // namespace veskar::judge
