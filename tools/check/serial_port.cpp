#include "serial_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veskar::check {

namespace {

constexpr speed_t console_baud = B115200;

std::string reason(const std::string &device, const char *what)
{
    return "cannot " + std::string(what) + " " + device + ": " + std::strerror(errno);
}

} // namespace

SerialPort::SerialPort(const std::string &device)
{
    // O_NONBLOCK: a port that waits for carrier detect must not hang the open.
    fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 && errno == EBUSY)
        throw SerialPortInUse(device + " is in use (held exclusively by another program)");
    if (fd_ < 0)
        throw SerialPortError(reason(device, "open"));
    termios mode{};
    if (tcgetattr(fd_, &mode) != 0) {
        const std::string why = errno == ENOTTY ? device + " is not a serial port" : reason(device, "read the settings of");
        close(fd_);
        throw SerialPortError(why);
    }
    // Before its settings change: another program's port is left as it is.
    take_alone(device);
    cfmakeraw(&mode);
    mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    mode.c_cflag |= CS8 | CLOCAL | CREAD;
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (cfsetispeed(&mode, console_baud) != 0 || cfsetospeed(&mode, console_baud) != 0 ||
        tcsetattr(fd_, TCSANOW, &mode) != 0) {
        const std::string why = reason(device, "set 115200 8N1 on");
        ioctl(fd_, TIOCNXCL);
        close(fd_);
        throw SerialPortError(why);
    }
    // Some drivers take what they can and report success.
    termios taken{};
    if (tcgetattr(fd_, &taken) != 0 || cfgetispeed(&taken) != console_baud || (taken.c_cflag & CSIZE) != CS8) {
        ioctl(fd_, TIOCNXCL);
        close(fd_);
        throw SerialPortError(device + " does not take 115200 8N1");
    }
    // Whatever waited in the buffers is from before this check, at an unknown time.
    tcflush(fd_, TCIFLUSH);
}

void SerialPort::take_alone(const std::string &device)
{
    // Root opens a port in exclusive mode all the same: the mode is asked
    // for, besides the lock.
    int exclusive = 0;
    const bool held_exclusively = ioctl(fd_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    if (held_exclusively || flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const std::string why = held_exclusively || errno == EWOULDBLOCK
                                    ? device + " is in use (" +
                                          (held_exclusively ? "held exclusively" : "locked") + " by another program)"
                                    : reason(device, "lock");
        const bool in_use = held_exclusively || errno == EWOULDBLOCK;
        close(fd_);
        fd_ = -1;
        if (in_use)
            throw SerialPortInUse(why);
        throw SerialPortError(why);
    }
    if (ioctl(fd_, TIOCEXCL) != 0) {
        const std::string why = reason(device, "take exclusive use of");
        close(fd_);
        fd_ = -1;
        throw SerialPortError(why);
    }
}

SerialPort::~SerialPort()
{
    if (fd_ >= 0) {
        // The terminal outlives this program (the emulator keeps its end
        // open): the next reader must find it free.
        ioctl(fd_, TIOCNXCL);
        close(fd_);
    }
}

} // namespace veskar::check
