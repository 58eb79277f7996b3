// The page's files against a small tree made for each test: the page's own
// folder and one vendor package, with a secret beside them and links that
// lead out. The paths are as the server hands them over, already decoded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "emulator/web/static_files.h"

using namespace veskar::emu::web;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

void write_file(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class StaticFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "page-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        top_ = pattern;
        page_ = top_ / "page";
        package_ = top_ / "node_modules" / "pkg";

        write_file(page_ / "index.html", "<!doctype html>");
        write_file(page_ / "main.js", "export {}");
        write_file(page_ / "css" / "style.css", "body{}");
        write_file(page_ / "favicon.svg", "<svg/>");
        write_file(page_ / "notes.bin", "?");
        write_file(page_ / ".hidden", "hidden");
        write_file(page_ / ".git" / "config", "[core]");
        write_file(page_ / "css" / ".env", "TOKEN=1");
        write_file(package_ / "lib" / "pkg.js", "//pkg");
        write_file(package_ / "css" / "pkg.css", "/*pkg*/");
        write_file(package_ / "package.json", "{}");
        write_file(top_ / "secret.txt", "secret");
        write_file(top_ / "outside" / "secret.txt", "secret");
        // A sibling whose name starts with the page folder's: a check by
        // string prefix would take it for the inside.
        write_file(top_ / "page-old" / "secret.txt", "secret");

        fs::create_symlink("../secret.txt", page_ / "leak.txt");
        fs::create_symlink(top_ / "secret.txt", page_ / "absolute-leak.txt");
        fs::create_symlink("../outside", page_ / "out");
        fs::create_symlink("../page-old/secret.txt", page_ / "old.txt");
        fs::create_symlink("../../secret.txt", package_ / "lib" / "leak.js");
        fs::create_symlink("main.js", page_ / "same.js"); // stays inside: fine
        fs::create_symlink("nowhere.js", page_ / "dangling.js");
    }

    void TearDown() override { fs::remove_all(top_); }

    StaticFiles files() const { return StaticFiles(page_, {{"pkg", package_}, {"other", top_ / "missing"}}); }

    fs::path top_, page_, package_;
};

} // namespace

TEST_F(StaticFilesTest, ThePageAndItsVendorFilesAreFound)
{
    struct Case {
        std::string url;
        fs::path file; // relative to the fixture's top
        std::string type;
    };
    for (const Case &c : {
             Case{"/", "page/index.html", "text/html; charset=utf-8"},
             Case{"/index.html", "page/index.html", "text/html; charset=utf-8"},
             Case{"/main.js", "page/main.js", "text/javascript; charset=utf-8"},
             Case{"/css/style.css", "page/css/style.css", "text/css; charset=utf-8"},
             Case{"/favicon.svg", "page/favicon.svg", "image/svg+xml"},
             Case{"/notes.bin", "page/notes.bin", "application/octet-stream"},
             Case{"/same.js", "page/main.js", "text/javascript; charset=utf-8"},
             Case{"/vendor/pkg/lib/pkg.js", "node_modules/pkg/lib/pkg.js", "text/javascript; charset=utf-8"},
             Case{"/vendor/pkg/css/pkg.css", "node_modules/pkg/css/pkg.css", "text/css; charset=utf-8"},
             Case{"/vendor/pkg/package.json", "node_modules/pkg/package.json", "application/json"},
         }) {
        SCOPED_TRACE(c.url);
        const auto found = files().find(c.url);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->path, fs::canonical(top_ / c.file));
        EXPECT_EQ(found->content_type, c.type);
    }
}

TEST_F(StaticFilesTest, NothingOutsideTheRootsNorHiddenIsFound)
{
    for (const std::string &url : {
             // stepping out, plainly or through the vendor folder
             "/../secret.txt"s, "/css/../../secret.txt"s, "/css/../index.html"s, "/.."s, "/../page/index.html"s,
             "/vendor/pkg/../../../secret.txt"s, "/vendor/../secret.txt"s, "/vendor/pkg/lib/../../../secret.txt"s,
             "/vendor/../../secret.txt"s, "/vendor/../index.html"s,
             // `.` segments, empty segments, hidden names
             "/./index.html"s, "/css/./style.css"s, "/."s, "//index.html"s, "/css//style.css"s,
             "/.hidden"s, "/.git/config"s, "/css/.env"s, "/vendor/pkg/.bin/x"s, "/vendor/.pkg/lib/pkg.js"s,
             // other separators, drive letters and NUL
             "/css\\style.css"s, "/..\\secret.txt"s, "/css\\..\\..\\secret.txt"s, "/C:/secret.txt"s,
             "/index.html\0.js"s, "/\0"s, "/css/style.css\0"s,
             // links that lead out of the root, or nowhere
             "/leak.txt"s, "/absolute-leak.txt"s, "/out/secret.txt"s, "/old.txt"s, "/vendor/pkg/lib/leak.js"s,
             "/dangling.js"s,
             // folders, the vendor folders themselves, unknown packages
             "/css"s, "/css/"s, "/vendor"s, "/vendor/"s, "/vendor/pkg"s, "/vendor/pkg/"s, "/vendor/pkg/lib"s,
             "/vendor/nope/lib/pkg.js"s, "/vendor/other/x.js"s, "/vendor/page/index.html"s,
             // not a path from the root at all
             ""s, "index.html"s, "secret.txt"s, "../secret.txt"s, "/missing.html"s,
         }) {
        SCOPED_TRACE(testing::PrintToString(url));
        const auto found = files().find(url);
        EXPECT_FALSE(found) << "found " << found->path;
    }
}

TEST_F(StaticFilesTest, AFoundFileLiesUnderItsRootEvenThroughLinks)
{
    // The roots themselves reached through a link: the files are the same,
    // and what lies beside the link's target is still out of reach.
    fs::create_directory_symlink(page_, top_ / "page-link");
    fs::create_directory_symlink(package_, top_ / "pkg-link");
    const StaticFiles linked(top_ / "page-link", {{"pkg", top_ / "pkg-link"}});

    const auto page = linked.find("/main.js");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->path, fs::canonical(page_ / "main.js"));
    const auto vendor = linked.find("/vendor/pkg/lib/pkg.js");
    ASSERT_TRUE(vendor);
    EXPECT_EQ(vendor->path, fs::canonical(package_ / "lib" / "pkg.js"));
    EXPECT_FALSE(linked.find("/leak.txt"));
    EXPECT_FALSE(linked.find("/vendor/pkg/lib/leak.js"));
}

TEST(ContentType, ByExtensionAlone)
{
    struct Case {
        const char *file;
        const char *type;
    };
    for (const Case &c : {
             Case{"a.html", "text/html; charset=utf-8"},
             Case{"a.mjs", "text/javascript; charset=utf-8"},
             Case{"a.js.map", "application/json"},
             Case{"a.png", "image/png"},
             Case{"a.txt", "text/plain; charset=utf-8"},
             Case{"a.html.gz", "application/octet-stream"},
             Case{"Makefile", "application/octet-stream"},
         }) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(content_type_for(c.file), c.type);
    }
}
