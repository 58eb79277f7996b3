// Opens a capture file by what it holds, not by its name: a zip archive is
// read as a sigrok session, text starting with a VCD keyword as a VCD.
#pragma once

#include <string>
#include <vector>

#include "capture.h"

namespace veskar::judge {

// Throws CaptureError with one line for the user.
Capture read_capture_file(const std::string &path, const std::vector<std::string> &wanted);

// The same for bytes in memory (the fuzz target's entry).
Capture read_capture_bytes(std::string_view bytes, const std::vector<std::string> &wanted);

} // namespace veskar::judge
