// Catches anything written to standard output while a watch is open: the
// driver must leave all printing to its caller.
#pragma once

namespace veskar::fuzz {

class StdoutWatch {
public:
    // Redirects standard output into a private memory file until destroyed.
    StdoutWatch();
    ~StdoutWatch();
    StdoutWatch(const StdoutWatch &) = delete;
    StdoutWatch &operator=(const StdoutWatch &) = delete;

    // Bytes written to standard output since the watch opened.
    long bytes_written();

private:
    int saved_stdout_ = -1;
    int sink_ = -1;
};

} // namespace veskar::fuzz
