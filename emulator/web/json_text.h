// The little JSON and base64 the page's event stream needs, written by hand:
// the server only ever writes JSON (the page's commands are plain text).
#pragma once

#include <string>
#include <string_view>

namespace veskar::emu::web {

// `text` as a JSON string literal, quotes included (RFC 8259 §7): quote,
// backslash and control characters escaped, other bytes as they are.
std::string json_string(std::string_view text);

// `bytes` in base64 (RFC 4648 §4), padded: console bytes reach the page
// exactly as sent, whatever they are.
std::string base64(std::string_view bytes);

} // namespace veskar::emu::web
