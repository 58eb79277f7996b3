#include "emulator/web/origin_policy.h"

#include <algorithm>
#include <cctype>

namespace veskar::emu::web {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A host that is an IP address literal (dotted IPv4 or bracketed IPv6),
// with its port: no name, so nothing a DNS answer can redirect. The host
// comes lowered; the port is the caller's to check.
bool ip_literal(std::string_view host)
{
    const auto colon = host.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view name = host.substr(0, colon);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        return std::ranges::all_of(name.substr(1, name.size() - 2),
                                   [&](char c) { return digit(c) || (c >= 'a' && c <= 'f') || c == ':' || c == '.'; });
    return !name.empty() && std::ranges::all_of(name, [&](char c) { return digit(c) || c == '.'; });
}

} // namespace

OriginPolicy::OriginPolicy(std::string listen_host, std::uint16_t port)
    : listen_host_(std::move(listen_host)), port_(port), any_address_(listen_host_ == "0.0.0.0" || listen_host_ == "::")
{
    const std::string suffix = ":" + std::to_string(port_);
    for (const std::string_view name : {"127.0.0.1", "localhost", "[::1]"})
        hosts_.push_back(std::string(name) + suffix);
    const bool ipv6 = listen_host_.find(':') != std::string::npos;
    hosts_.push_back(lower(ipv6 ? "[" + listen_host_ + "]" : listen_host_) + suffix);
}

bool OriginPolicy::host_allowed(std::string_view host) const
{
    const std::string h = lower(host);
    if (std::ranges::find(hosts_, h) != hosts_.end())
        return true;
    // Listening on every address: the page is reached by whichever address
    // of this machine the user types, but only as an address.
    return any_address_ && ip_literal(h) && h.ends_with(":" + std::to_string(port_));
}

bool OriginPolicy::allows(std::optional<std::string_view> host, std::optional<std::string_view> origin) const
{
    if (!host || !host_allowed(*host))
        return false;
    if (!origin)
        return true;
    return lower(*origin) == "http://" + lower(*host);
}

std::string OriginPolicy::page_address() const
{
    const bool ipv6 = listen_host_.find(':') != std::string::npos;
    const std::string shown = any_address_ ? "127.0.0.1" : ipv6 ? "[" + listen_host_ + "]" : listen_host_;
    return "http://" + shown + ":" + std::to_string(port_) + "/";
}

bool OriginPolicy::fetch_from_own_page(std::optional<std::string_view> fetch_site)
{
    return !fetch_site || *fetch_site == "same-origin" || *fetch_site == "none";
}

} // namespace veskar::emu::web
