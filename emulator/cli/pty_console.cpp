/*
 * Creates a pseudo-terminal pair, keeps both ends open for the object's life, and passes console
 * bytes into the master end without blocking the run. A terminal program opens the slave's path to
 * watch the console.
 */
#include "emulator/cli/pty_console.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace veskar::emu {

PtyConsole::PtyConsole()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // The checks short-circuit, so errno names the first call that failed.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
    const char *name = ptsname(master_);
    if (!name)
        throw std::runtime_error("cannot name the pseudo-terminal");
    path_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY);
    if (slave_ >= 0) {
        // Raw, so a carriage return reaches the reader as it left the UART.
        termios mode{};
        if (tcgetattr(slave_, &mode) == 0) {
            cfmakeraw(&mode);
            tcsetattr(slave_, TCSANOW, &mode);
        }
    }
    // Non-blocking, so a full buffer with no reader makes write() return at once instead of
    // stalling the emulation.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyConsole::~PtyConsole()
{
    if (slave_ >= 0)
        close(slave_);
    if (master_ >= 0)
        close(master_);
}

void PtyConsole::write(const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(master_, data, size);
        if (n <= 0)
            return; // full or closed: the console has no flow control either
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

} // namespace veskar::emu
