// The promises of the parts of rp2350-emu --web that judge outside input,
// checked on one arbitrary input: as a command body, as a decoded URL path
// against a small tree of the page's shape (with a secret beside it and
// links that lead out), and as a Host header and, after the first NUL, an
// Origin header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "emulator/web/static_files.h"

namespace veskar::fuzz {

class PageInputChecks {
public:
    // The port the origin policies are made for.
    static constexpr std::uint16_t port = 8123;

    // Makes the tree in a fresh temporary folder; the destructor removes it.
    PageInputChecks();
    ~PageInputChecks();
    PageInputChecks(const PageInputChecks &) = delete;
    PageInputChecks &operator=(const PageInputChecks &) = delete;

    // Every broken promise, in words; empty when the input was handled well.
    std::vector<std::string> broken_promises(std::span<const std::uint8_t> input) const;

private:
    std::filesystem::path top_;
    std::filesystem::path page_root_;   // canonical
    std::filesystem::path vendor_root_; // canonical
    emu::web::StaticFiles files_;
};

} // namespace veskar::fuzz
