#include "emulator/image/flash_bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

namespace veskar::emu {

namespace {

// NOR flash reads all ones once erased.
constexpr std::uint8_t erased_byte = 0xFF;
// Written to the file in pieces of this size: one constant in the program's
// read-only data, not a buffer filled at run time.
constexpr std::size_t piece_bytes = 64 * 1024;
constexpr std::array<std::uint8_t, piece_bytes> erased_piece = [] {
    std::array<std::uint8_t, piece_bytes> piece{};
    piece.fill(erased_byte);
    return piece;
}();

// The kernel holds one erased piece in an in-memory file, and every piece
// of the flash maps it privately: the pages read the same few erased pages
// and are copied only where written (the image). Filling a whole flash-sized
// file instead had the kernel allocate and erase every page of it.
std::uint8_t *map_erased_file(std::size_t size)
{
    if (size % piece_bytes != 0)
        return nullptr;
    const int fd = memfd_create("veskar-flash", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    bool filled = ftruncate(fd, static_cast<off_t>(piece_bytes)) == 0 &&
                  pwrite(fd, erased_piece.data(), piece_bytes, 0) == static_cast<ssize_t>(piece_bytes);
    // The whole range reserved at once, then each piece mapped over its part.
    void *bytes = filled ? mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) : MAP_FAILED;
    for (std::size_t at = 0; bytes != MAP_FAILED && at < size; at += piece_bytes) {
        if (mmap(static_cast<std::uint8_t *>(bytes) + at, piece_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
                 0) == MAP_FAILED) {
            munmap(bytes, size);
            bytes = MAP_FAILED;
        }
    }
    close(fd);
    return bytes == MAP_FAILED ? nullptr : static_cast<std::uint8_t *>(bytes);
}

// Without in-memory files: anonymous memory the process erases itself.
std::uint8_t *map_erased_anonymous(std::size_t size)
{
    void *bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED)
        throw std::bad_alloc();
    std::memset(bytes, erased_byte, size);
    return static_cast<std::uint8_t *>(bytes);
}

} // namespace

FlashBytes::FlashBytes(std::size_t size) : size_(size)
{
    if (size_ == 0)
        return;
    bytes_ = map_erased_file(size_);
    if (!bytes_)
        bytes_ = map_erased_anonymous(size_);
}

FlashBytes::FlashBytes(const FlashBytes &other) : FlashBytes(other.size_)
{
    if (size_)
        std::memcpy(bytes_, other.bytes_, size_);
}

FlashBytes &FlashBytes::operator=(const FlashBytes &other)
{
    if (this != &other)
        *this = FlashBytes(other);
    return *this;
}

FlashBytes::FlashBytes(FlashBytes &&other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

FlashBytes &FlashBytes::operator=(FlashBytes &&other) noexcept
{
    if (this != &other) {
        release();
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

FlashBytes::~FlashBytes() { release(); }

void FlashBytes::release()
{
    if (bytes_)
        munmap(bytes_, size_);
    bytes_ = nullptr;
    size_ = 0;
}

} // namespace veskar::emu
