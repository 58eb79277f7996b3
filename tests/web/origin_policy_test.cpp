// Who may drive the board: the page's own origin, curl-like tools without
// one, and nobody else — in particular not a page elsewhere, nor a name an
// attacker made resolve to this machine (DNS rebinding), which the browser
// sends as the Host and, on its own page, as the Origin too.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "emulator/web/origin_policy.h"

using namespace veskar::emu::web;

namespace {

constexpr std::uint16_t port = 8123;
constexpr std::optional<std::string_view> absent;

struct Case {
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    bool allowed;
};

void check(const OriginPolicy &policy, std::initializer_list<Case> cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE("Host " + std::string(c.host.value_or("(none)")) + ", Origin " +
                     std::string(c.origin.value_or("(none)")));
        EXPECT_EQ(policy.allows(c.host, c.origin), c.allowed);
    }
}

} // namespace

TEST(OriginPolicy, OnLoopbackOnlyThePageItselfAndToolsWithoutAnOrigin)
{
    check(OriginPolicy("127.0.0.1", port), {
        // the page, as the user may type its address
        {"127.0.0.1:8123", absent, true},
        {"127.0.0.1:8123", "http://127.0.0.1:8123", true},
        {"localhost:8123", "http://localhost:8123", true},
        {"LocalHost:8123", "http://localhost:8123", true},
        {"[::1]:8123", "http://[::1]:8123", true},
        {"localhost:8123", absent, true},
        // a page elsewhere
        {"127.0.0.1:8123", "http://evil.example", false},
        {"127.0.0.1:8123", "http://evil.example:8123", false},
        {"127.0.0.1:8123", "https://127.0.0.1:8123", false},
        {"127.0.0.1:8123", "http://127.0.0.1:8124", false},
        {"127.0.0.1:8123", "http://127.0.0.1", false},
        {"127.0.0.1:8123", "http://127.0.0.1:8123.evil.example", false},
        {"127.0.0.1:8123", "http://localhost:8123", false}, // another name, so another origin
        {"127.0.0.1:8123", "null", false},                  // sandboxed frames, file: pages
        {"127.0.0.1:8123", "", false},
        // a name that resolves here, Origin and Host alike (DNS rebinding)
        {"evil.example:8123", absent, false},
        {"evil.example:8123", "http://evil.example:8123", false},
        {"localhost.evil.example:8123", "http://localhost.evil.example:8123", false},
        {"127.0.0.1.evil.example:8123", "http://127.0.0.1.evil.example:8123", false},
        {"127.0.0.1:8123.evil.example", absent, false},
        {"127.0.0.2:8123", absent, false},
        // the port it does not serve, or none
        {"127.0.0.1", absent, false},
        {"127.0.0.1:80", absent, false},
        {"127.0.0.1:81234", absent, false},
        {"localhost:8123:8123", absent, false},
        // no Host at all (HTTP/1.1 requires one)
        {absent, absent, false},
        {absent, "http://127.0.0.1:8123", false},
        {"", absent, false},
    });
}

TEST(OriginPolicy, OnEveryAddressAnyAddressOfTheMachineButNoName)
{
    check(OriginPolicy("0.0.0.0", port), {
        {"127.0.0.1:8123", "http://127.0.0.1:8123", true},
        {"localhost:8123", "http://localhost:8123", true},
        {"192.168.1.20:8123", absent, true},
        {"192.168.1.20:8123", "http://192.168.1.20:8123", true},
        {"[fe80::1]:8123", "http://[fe80::1]:8123", true},
        {"192.168.1.20:8123", "http://evil.example", false},
        {"192.168.1.20:8123", "http://127.0.0.1:8123", false},
        {"192.168.1.20:8124", absent, false},
        {"192.168.1.20", absent, false},
        {"evil.example:8123", absent, false},
        {"evil.example:8123", "http://evil.example:8123", false},
        {"1.2.3.4.evil.example:8123", absent, false},
        {"[evil.example]:8123", absent, false},
        {"[::1]evil.example:8123", absent, false},
        {":8123", absent, false},
        {absent, absent, false},
    });
    check(OriginPolicy("::", port), {
        {"[::1]:8123", "http://[::1]:8123", true},
        {"[2001:db8::5]:8123", absent, true},
        {"evil.example:8123", "http://evil.example:8123", false},
    });
}

TEST(OriginPolicy, OnOneAddressThatAddressAndLoopback)
{
    check(OriginPolicy("192.168.1.20", port), {
        {"192.168.1.20:8123", "http://192.168.1.20:8123", true},
        {"127.0.0.1:8123", absent, true},
        {"192.168.1.21:8123", absent, false},
        {"evil.example:8123", "http://evil.example:8123", false},
    });
    check(OriginPolicy("fd00::7", port), {
        {"[fd00::7]:8123", "http://[fd00::7]:8123", true},
        {"[fd00::8]:8123", absent, false},
    });
}

TEST(OriginPolicy, TheAddressShownIsOneABrowserCanOpen)
{
    EXPECT_EQ(OriginPolicy("127.0.0.1", port).page_address(), "http://127.0.0.1:8123/");
    EXPECT_EQ(OriginPolicy("0.0.0.0", port).page_address(), "http://127.0.0.1:8123/");
    EXPECT_EQ(OriginPolicy("::1", port).page_address(), "http://[::1]:8123/");
}

TEST(OriginPolicy, OnlyTheOwnPageOrTheUserMayDriveTheBoardBySecFetchSite)
{
    const struct {
        std::optional<std::string_view> fetch_site;
        bool allowed;
    } cases[] = {
        {absent, true},          // a tool, or a browser that does not say
        {"same-origin", true},   // the page itself
        {"none", true},          // typed or bookmarked
        {"cross-site", false},   // a form on another site, even with no Origin
        {"same-site", false},    // another port on this host is another page
        {"", false},
        {"Same-Origin", false},  // the browser sends it in lower case
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fetch_site.value_or("(none)")));
        EXPECT_EQ(OriginPolicy::fetch_from_own_page(c.fetch_site), c.allowed);
    }
}
