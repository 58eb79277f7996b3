// A serial port opened the way the board's console needs it: 115200 baud,
// 8 data bits, no parity, 1 stop bit, raw (no echo, no newline translation).
#pragma once

#include <stdexcept>
#include <string>

namespace veskar::check {

class SerialPortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Another program has the port (a second checker, picocom, screen).
class SerialPortInUse : public SerialPortError {
public:
    using SerialPortError::SerialPortError;
};

class SerialPort {
public:
    // Throws SerialPortError, with the reason in plain words, if the device
    // cannot be opened or is not a terminal, SerialPortInUse if another
    // program holds it. Held alone while open: exclusive mode (TIOCEXCL:
    // no further open, for anyone but root) and an flock (what picocom and
    // another veskar-check take, root or not).
    explicit SerialPort(const std::string &device);
    ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // Non-blocking; for poll().
    int fd() const { return fd_; }

private:
    void take_alone(const std::string &device);

    int fd_ = -1;
};

} // namespace veskar::check
