// The console's bytes on their way to a file descriptor (stdout, the
// pseudo-terminal): gathered into lines, each complete line handed on in one
// write, so that a run costs a write per line rather than per byte while a
// terminal still shows each line as it completes. flush() hands on a
// partial line too (a paced run, a halt, the end of a stretch).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace veskar::emu {

class LineOutput {
public:
    explicit LineOutput(std::function<void(std::string_view)> write) : write_(std::move(write)) {}
    LineOutput(const LineOutput &) = delete;
    LineOutput &operator=(const LineOutput &) = delete;

    void put(std::uint8_t byte)
    {
        pending_.push_back(static_cast<char>(byte));
        if (byte == '\n')
            flush();
    }
    void flush()
    {
        if (pending_.empty())
            return;
        write_(pending_);
        pending_.clear();
    }
    bool pending() const { return !pending_.empty(); }

private:
    std::function<void(std::string_view)> write_;
    std::string pending_;
};

} // namespace veskar::emu
