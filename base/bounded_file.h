// A file from outside read whole, but only a regular file and only up to a
// stated size: the size is judged before a byte is read, so a directory, a
// device (/dev/zero), a FIFO or a file of gigabytes is refused at once with
// one reason instead of being read until memory runs out.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

namespace veskar {

// The bytes of `path`, or nullopt with `why` set ("it is a directory",
// "it is not a regular file (a device, FIFO or socket)", "1073741824 bytes,
// over the limit of 67108864 bytes", or the system's reason).
inline std::optional<std::string> read_bounded_file(const std::string &path, std::size_t max_bytes, std::string &why)
{
    // O_NONBLOCK: opening a FIFO with no writer must not wait.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    const auto too_big = [&](unsigned long long size) {
        return std::to_string(size) + " bytes, over the limit of " + std::to_string(max_bytes) + " bytes";
    };
    if (S_ISDIR(status.st_mode)) {
        why = "it is a directory";
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        why = "it is not a regular file (a device, FIFO or socket)";
        return std::nullopt;
    }
    if (static_cast<unsigned long long>(status.st_size) > max_bytes) {
        why = too_big(static_cast<unsigned long long>(status.st_size));
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            // A file that grows while it is read: at most one byte past the bound.
            if (bytes.size() > max_bytes)
                break;
            bytes.resize(std::min(max_bytes + 1, bytes.size() + 4096));
        }
        const ssize_t got = read(fd, bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    if (have > max_bytes) {
        why = too_big(have) + " (it grew while read)";
        return std::nullopt;
    }
    bytes.resize(have);
    return bytes;
}

} // namespace veskar
