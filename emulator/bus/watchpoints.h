// A debugger's watchpoints, and the first access that hit one since the core
// last stopped. The bus reports register accesses, the core's SRAM hook
// reports memory accesses; the core stops once the accessing instruction is
// done.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "emulator/debug/debug_target.h"

namespace veskar::emu {

class Watchpoints {
public:
    bool add(std::uint32_t address, std::uint32_t length, debug::WatchKind kind);
    bool remove(std::uint32_t address, std::uint32_t length, debug::WatchKind kind);
    bool empty() const { return watches_.empty(); }
    // Whether some watchpoint covers [from, from + length), and whether
    // some watches reads.
    bool covers(std::uint32_t from, std::uint32_t length) const;
    bool watches_reads() const;

    // An access by the core: the first that hits a watchpoint is kept.
    void access(std::uint32_t address, unsigned size, bool write);
    bool hit() const { return hit_.has_value(); }
    std::optional<debug::StopEvent> take_hit();
    void forget_hit() { hit_.reset(); }

private:
    struct Watch {
        std::uint32_t address;
        std::uint32_t length;
        debug::WatchKind kind;
        bool operator==(const Watch &) const = default;
    };
    std::vector<Watch> watches_;
    std::optional<debug::StopEvent> hit_;
};

} // namespace veskar::emu
