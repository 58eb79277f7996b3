// The page server's front door: its own listening socket and one thread
// that reads every connection's request head itself, without a worker, so
// that slow or hostile clients hold no thread and no more memory than a
// head's bound. Only a whole head within RequestHeadScanner's bounds goes
// on to a worker; the rest is refused at once with one status line:
// - more connections than `connections_max` open: 503, before reading;
// - a head over its bounds: 414 or 431, closed without reading on;
// - a head not finished `head_time` after its first byte, or a connection
//   silent for `idle_time`: 408.
// The socket is bound without SO_REUSEPORT (cpp-httplib sets it by default,
// which lets a second server share the port), so a port in use is refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "emulator/web/request_head.h"

namespace veskar::emu::web {

struct WebListenError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct GateLimits {
    HeadLimits head;
    std::size_t connections_max = 256;
    std::chrono::milliseconds head_time{2000};
    std::chrono::milliseconds idle_time{10000};
};

class RequestGate {
public:
    // Takes a connection whose head has arrived: its socket and the bytes
    // read so far (the head and perhaps the body's start). The receiver
    // calls release() when done with it.
    using Handover = std::function<void(int fd, std::string read)>;

    // Binds `host`:`port` (0: any free port) at once; throws WebListenError.
    RequestGate(const std::string &host, std::uint16_t port, GateLimits limits = {});
    ~RequestGate();
    RequestGate(const RequestGate &) = delete;
    RequestGate &operator=(const RequestGate &) = delete;

    std::uint16_t port() const { return port_; }
    void start(Handover handover);
    // Closes every connection still reading its head and cuts off those
    // handed over (their workers' reads and writes fail at once); returns
    // without waiting for any client.
    void stop();
    // A handed-over connection is done: closed here, its place freed.
    void release(int fd);

private:
    struct Reading {
        std::string bytes;
        RequestHeadScanner scanner;
        std::chrono::steady_clock::time_point opened;
        std::chrono::steady_clock::time_point first_byte{};
    };

    void serve();
    void accept_new();
    // True when the connection is finished with here (handed over or closed).
    bool read_head(int fd, Reading &reading);
    void refuse(int fd, int status, const char *reason);
    std::size_t open_connections();

    GateLimits limits_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    Handover handover_;
    std::map<int, Reading> reading_; // the gate thread's alone
    std::mutex mutex_;
    std::set<int> handed_; // under mutex_
    bool stopped_ = false; // under mutex_
    std::thread thread_;
};

} // namespace veskar::emu::web
