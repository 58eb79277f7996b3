// A pseudo-terminal that shows the console, so a terminal program (picocom)
// can watch the emulated board as it would a USB-serial adapter.
#pragma once

#include <string>

namespace veskar::emu {

class PtyConsole {
public:
    // Throws std::runtime_error if no pseudo-terminal can be had.
    PtyConsole();
    ~PtyConsole();
    PtyConsole(const PtyConsole &) = delete;
    PtyConsole &operator=(const PtyConsole &) = delete;

    const std::string &path() const { return path_; }
    // Never blocks: with nobody reading, bytes beyond the terminal's buffer are dropped.
    void write(const char *data, std::size_t size);

private:
    int master_ = -1;
    int slave_ = -1; // kept open so the terminal survives readers coming and going
    std::string path_;
};

} // namespace veskar::emu
