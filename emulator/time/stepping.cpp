#include "emulator/time/stepping.h"

namespace veskar::emu {

std::optional<Stepping> parse_stepping(std::string_view text)
{
    if (text == "a2")
        return Stepping::a2;
    if (text == "a3")
        return Stepping::a3;
    if (text == "a4")
        return Stepping::a4;
    return std::nullopt;
}

std::string_view to_string(Stepping stepping)
{
    switch (stepping) {
    case Stepping::a2: return "a2";
    case Stepping::a3: return "a3";
    case Stepping::a4: break;
    }
    return "a4";
}

} // namespace veskar::emu
