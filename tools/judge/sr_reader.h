// sigrok session files (.sr, version 2: what sigrok-cli -o and PulseView's
// Save write): a zip archive, read with libzip, holding a "version" entry, a
// "metadata" ini (sample rate, channel names, bytes per sample) and the
// logic samples in numbered chunks ("logic-1-1", "logic-1-2", ...), each
// sample `unitsize` bytes, little-endian, channel N being bit N-1.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "capture.h"

namespace veskar::judge {

// Bounds on a session, whatever its archive claims: the metadata entry's
// size, and the samples read (2^34: 12 minutes at 24 MHz, fx2lafw's highest
// rate), checked as they are decompressed.
inline constexpr std::uint64_t max_metadata_bytes = 64 * 1024;
inline constexpr std::uint64_t max_samples = std::uint64_t{1} << 34;

// The file at `path`; throws CaptureError.
Capture read_sr_file(const std::string &path, const std::vector<std::string> &wanted);
// The same from bytes in memory.
Capture read_sr_bytes(std::span<const std::uint8_t> bytes, const std::vector<std::string> &wanted);

// Whether `head` (a file's first bytes) starts like a zip archive.
bool looks_like_zip(std::span<const std::uint8_t> head);

} // namespace veskar::judge
