// The sensor side of the data line as a fuzz input scripts it: from every
// release of the line by the host, the device replays the same edges.
#pragma once

#include <optional>
#include <vector>

#include "line_device.h"
#include "waveform.h"

namespace veskar::fuzz {

class ScriptedLine final : public sensor::LineDevice {
public:
    explicit ScriptedLine(EdgeScript script);

    void host_drive_changed(Nanoseconds now, sensor::HostDrive drive) override;
    bool pulls_low(Nanoseconds now) override;
    std::optional<Nanoseconds> next_change(Nanoseconds now) const override;

    // When the host let go of the line after driving it, in order.
    const std::vector<Nanoseconds> &releases() const { return releases_; }
    // How long the host held the line low before its latest release (the
    // start pulse), or nothing if it never did.
    std::optional<Nanoseconds> last_low_pulse() const { return last_low_pulse_; }

private:
    EdgeScript script_;
    // While the host drives the line the script waits for the next release.
    std::optional<Nanoseconds> released_at_;
    std::vector<Nanoseconds> releases_;
    std::optional<Nanoseconds> low_since_;
    std::optional<Nanoseconds> last_low_pulse_;
};

} // namespace veskar::fuzz
