// Who may drive the board through the page's server. A web page elsewhere
// must not: the browser sends its Origin with every cross-site event-stream
// and command request, and a request whose Origin is not the page's own is
// refused. The Host header is checked too, so a name that an attacker makes
// resolve to 127.0.0.1 (DNS rebinding) does not pass as the page's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::emu::web {

class OriginPolicy {
public:
    // `listen_host` as given to --web (127.0.0.1 by default), `port` the one
    // bound.
    OriginPolicy(std::string listen_host, std::uint16_t port);

    // Whether a request with these headers (nullopt: absent) may go on.
    // A request without Origin comes from no web page (a tool like curl) or
    // from the page itself on a same-origin GET.
    bool allows(std::optional<std::string_view> host, std::optional<std::string_view> origin) const;

    // Whether a browser's Sec-Fetch-Site (nullopt: absent, as from a tool or
    // an older browser) says the request comes from the page itself or from
    // the user (typed, bookmarked): "same-origin" or "none". "same-site"
    // is refused too: another port on this host is another page.
    static bool fetch_from_own_page(std::optional<std::string_view> fetch_site);

    // The address to show the user.
    std::string page_address() const;

private:
    bool host_allowed(std::string_view host) const;

    std::string listen_host_;
    std::uint16_t port_;
    bool any_address_;
    std::vector<std::string> hosts_; // "name:port" the page may be reached as
};

} // namespace veskar::emu::web
