// The files the page is made of: its own folder (the source tree's
// emulator/web/page) and, under /vendor/NAME/, the front-end packages npm
// installed into the build tree. Nothing else is reachable: a path with a
// `..`, `.` or hidden segment, a backslash or a NUL is refused before any
// file is looked at (the server has decoded %2e%2e to `..` by then), and
// a file that resolves (through a link, say) outside its root is refused
// too.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veskar::emu::web {

struct StaticFile {
    std::filesystem::path path;
    std::string content_type;
};

class StaticFiles {
public:
    // `vendor`: URL name → folder, e.g. {"xterm", ".../node_modules/@xterm/xterm"}.
    StaticFiles(std::filesystem::path page_root, std::vector<std::pair<std::string, std::filesystem::path>> vendor);

    // The file for a decoded URL path ("/" is the page itself), if it is
    // one of them.
    std::optional<StaticFile> find(std::string_view url_path) const;

private:
    std::filesystem::path page_root_;
    std::vector<std::pair<std::string, std::filesystem::path>> vendor_;
};

// The content type for a file name's extension; octet-stream when unknown.
std::string content_type_for(const std::filesystem::path &file);

} // namespace veskar::emu::web
