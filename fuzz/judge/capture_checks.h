// What the judge promises for any file it is given, whatever its bytes:
// either one CaptureError, or a capture whose channels change in strictly
// increasing time within the capture and stay within the reader's bounds;
// and judging that capture (exchanges, console, report) ends without
// crashing. The two readers, the VCD's and the sigrok session's, each have
// a fuzz target; both share these checks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace veskar::fuzz {

enum class CaptureReader { vcd, sigrok_session };

// The promises `input` broke, in words; empty when it kept them all.
std::vector<std::string> capture_broken_promises(CaptureReader reader, std::span<const std::uint8_t> input);

// The inputs the fuzz targets take at most (-max_len): a VCD of a whole
// exchange is about 3 KB, a session about 2 KB; a bigger input only makes
// each run slower (a session's samples inflate up to 1000-fold).
inline constexpr std::size_t vcd_input_max = 65536;
inline constexpr std::size_t session_input_max = 16384;

} // namespace veskar::fuzz
