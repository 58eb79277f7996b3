// Which blocks RESETS holds in reset, as the bus asks before an access
// (RP2350 datasheet §7.5.3); devices/resets.h answers.
#pragma once

namespace veskar::emu {

class ResetLines {
public:
    virtual ~ResetLines() = default;
    // Whether the block on RESETS bit `bit` is held in reset now.
    virtual bool held(unsigned bit) const = 0;
};

} // namespace veskar::emu
