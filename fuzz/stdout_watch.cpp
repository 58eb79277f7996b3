#include "stdout_watch.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace veskar::fuzz {

StdoutWatch::StdoutWatch()
{
    std::fflush(stdout);
    sink_ = memfd_create("veskar-stdout-watch", 0);
    saved_stdout_ = dup(STDOUT_FILENO);
    if (sink_ < 0 || saved_stdout_ < 0 || dup2(sink_, STDOUT_FILENO) < 0) {
        std::perror("stdout watch");
        std::abort();
    }
}

StdoutWatch::~StdoutWatch()
{
    std::fflush(stdout);
    dup2(saved_stdout_, STDOUT_FILENO);
    close(saved_stdout_);
    close(sink_);
}

long StdoutWatch::bytes_written()
{
    std::fflush(stdout);
    return static_cast<long>(lseek(sink_, 0, SEEK_END));
}

} // namespace veskar::fuzz
