// The flash chip's bytes: erased (0xFF) wherever nothing was written. One
// piece of erased bytes lives in an in-memory file that every piece of the
// flash maps privately, rather than the process erasing each page itself:
// a run then touches only the pages it reads or writes, and the copy-on-write
// mapping keeps the image's own bytes private to it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veskar::emu {

class FlashBytes {
public:
    FlashBytes() = default;
    // `size` bytes, all erased.
    explicit FlashBytes(std::size_t size);
    FlashBytes(const FlashBytes &other);
    FlashBytes &operator=(const FlashBytes &other);
    FlashBytes(FlashBytes &&other) noexcept;
    FlashBytes &operator=(FlashBytes &&other) noexcept;
    ~FlashBytes();

    std::size_t size() const { return size_; }
    std::uint8_t *data() { return bytes_; }
    const std::uint8_t *data() const { return bytes_; }
    std::uint8_t *begin() { return bytes_; }
    std::uint8_t *end() { return bytes_ + size_; }
    const std::uint8_t *begin() const { return bytes_; }
    const std::uint8_t *end() const { return bytes_ + size_; }
    std::uint8_t &operator[](std::size_t at) { return bytes_[at]; }
    const std::uint8_t &operator[](std::size_t at) const { return bytes_[at]; }

private:
    void release();

    std::uint8_t *bytes_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace veskar::emu
