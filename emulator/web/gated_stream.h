// One connection the request gate handed over, as cpp-httplib reads and
// writes it: first the bytes the gate read (the whole head, perhaps the
// body's start), then the socket, every read before `read_deadline` (a
// request's total time is bounded, however slowly its body trickles) and
// every write within `write_wait` of the socket having room.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>

namespace veskar::emu::web {

class GatedStream final : public httplib::Stream {
public:
    GatedStream(int fd, std::string read, std::chrono::steady_clock::time_point read_deadline,
                std::chrono::milliseconds write_wait)
        : fd_(fd), buffered_(std::move(read)), read_deadline_(read_deadline), write_wait_(write_wait)
    {
    }

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char *ptr, size_t size) override;
    ssize_t write(const char *ptr, size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override;
    void get_local_ip_and_port(std::string &ip, int &port) const override;
    socket_t socket() const override { return fd_; }

private:
    int fd_;
    std::string buffered_;
    std::size_t taken_ = 0; // of buffered_
    std::chrono::steady_clock::time_point read_deadline_;
    std::chrono::milliseconds write_wait_;
};

} // namespace veskar::emu::web
