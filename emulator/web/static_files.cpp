/*
 * Maps a decoded URL path to a file, either under the page's folder or, for /vendor/NAME/...,
 * under the folder registered for NAME. The path is first split into segments that are checked by
 * their text alone; the surviving segments are then joined onto the root and resolved on disk. A
 * result is only returned when it is a regular file whose resolved path lies inside the resolved
 * root. The content type comes from the file's extension.
 */
#include "emulator/web/static_files.h"

#include <algorithm>
#include <array>
#include <span>

namespace veskar::emu::web {

namespace {

// The URL path's segments, or nothing when one of them could step out of a
// root or name a hidden file.
std::optional<std::vector<std::string_view>> safe_segments(std::string_view path)
{
    // A path must be absolute; "/js/app.js" gives {"js", "app.js"}.
    if (!path.starts_with('/'))
        return std::nullopt;
    std::vector<std::string_view> segments;
    path.remove_prefix(1);
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        // An empty segment ("/a//b"), any segment starting with a dot, or one holding a backslash,
        // NUL or colon rejects the whole path; the length 3 keeps the NUL inside the set.
        if (segment.empty() || segment.starts_with('.') || segment.find_first_of(std::string_view("\\\0:", 3)) != std::string_view::npos)
            return std::nullopt;
        segments.push_back(segment);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
        if (path.empty()) // a trailing slash names a folder
            return std::nullopt;
    }
    return segments;
}

// `root`/`segments` when it is a regular file that resolves inside `root`.
std::optional<std::filesystem::path> file_under(const std::filesystem::path &root,
                                                std::span<const std::string_view> segments)
{
    namespace fs = std::filesystem;
    fs::path candidate = root;
    for (const std::string_view segment : segments)
        candidate /= segment;
    std::error_code error;
    // canonical follows links and fails for a missing file, so a missing name is refused here too.
    const fs::path real = fs::canonical(candidate, error);
    if (error || !fs::is_regular_file(real, error))
        return std::nullopt;
    const fs::path real_root = fs::canonical(root, error);
    if (error)
        return std::nullopt;
    // The comparison goes by path components, not characters: /srv/page2/x does not pass as lying
    // under /srv/page.
    const auto [root_end, unused] = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
    if (root_end != real_root.end())
        return std::nullopt;
    return real;
}

} // namespace

StaticFiles::StaticFiles(std::filesystem::path page_root, std::vector<std::pair<std::string, std::filesystem::path>> vendor)
    : page_root_(std::move(page_root)), vendor_(std::move(vendor))
{
}

std::optional<StaticFile> StaticFiles::find(std::string_view url_path) const
{
    if (url_path == "/")
        url_path = "/index.html";
    const auto segments = safe_segments(url_path);
    if (!segments || segments->empty())
        return std::nullopt;
    std::optional<std::filesystem::path> file;
    // "/vendor/xterm" has only 2 segments and is refused; at least one segment must follow the
    // name.
    if ((*segments)[0] == "vendor") {
        if (segments->size() < 3)
            return std::nullopt;
        // There is no break: when two entries share a name, the last one decides the result.
        for (const auto &[name, root] : vendor_)
            if ((*segments)[1] == name)
                file = file_under(root, std::span(*segments).subspan(2));
    } else {
        file = file_under(page_root_, *segments);
    }
    if (!file)
        return std::nullopt;
    return StaticFile{*file, content_type_for(*file)};
}

std::string content_type_for(const std::filesystem::path &file)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    const std::string extension = file.extension().string();
    // The match is exact and case-sensitive, so "app.JS" is served as octet-stream.
    for (const auto &[ext, type] : types)
        if (extension == ext)
            return std::string(type);
    return "application/octet-stream";
}

} // namespace veskar::emu::web
