// A VCD trace of the board's two signals (board/vcd_writer.h) for one run
// of the machine from power-on: it registers itself as one of the machine's
// line observers, and a reset ends it (the trace's time cannot go back).
#pragma once

#include <ostream>

#include "emulator/board/line_observer.h"
#include "emulator/board/vcd_writer.h"
#include "emulator/run/machine.h"

namespace veskar::emu {

class VcdTrace final : public LineObserver {
public:
    // From now on; `machine` and `out` outlive the trace's use (the
    // machine keeps telling it, and it ignores all after a reset).
    VcdTrace(Machine &machine, std::ostream &out);
    VcdTrace(const VcdTrace &) = delete;
    VcdTrace &operator=(const VcdTrace &) = delete;

    void line_changed(Line line, Picoseconds t, LineValue value) override
    {
        if (!ended_)
            writer_.line_changed(line, t, value);
    }
    void settled(Picoseconds t) override
    {
        if (!ended_)
            writer_.settled(t);
    }
    void finished(Picoseconds t) override
    {
        if (!ended_)
            writer_.finished(t);
        ended_ = true;
    }

private:
    VcdWriter writer_;
    bool ended_ = false;
};

} // namespace veskar::emu
