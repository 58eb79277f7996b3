// A first-in first-out queue in one buffer whose size is a power of two, so
// that reaching its n-th element is a mask rather than std::deque's
// division into element blocks: the UART's and the console receiver's
// character queues are indexed and scanned on every register access. It
// grows as needed and never shrinks; elements are copied, not destroyed,
// as they leave (small plain values).
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

namespace veskar {

template <class T>
class RingQueue {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T *;
        using reference = const T &;

        const_iterator() = default;
        const_iterator(const RingQueue *queue, std::size_t index) : queue_(queue), index_(index) {}
        const T &operator*() const { return (*queue_)[index_]; }
        const T *operator->() const { return &(*queue_)[index_]; }
        const_iterator &operator++()
        {
            ++index_;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++index_;
            return was;
        }
        bool operator==(const const_iterator &other) const { return index_ == other.index_; }

    private:
        const RingQueue *queue_ = nullptr;
        std::size_t index_ = 0;
    };

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }

    T &operator[](std::size_t i) { return items_[(head_ + i) & mask_]; }
    const T &operator[](std::size_t i) const { return items_[(head_ + i) & mask_]; }
    T &front() { return items_[head_]; }
    const T &front() const { return items_[head_]; }
    T &back() { return (*this)[size_ - 1]; }
    const T &back() const { return (*this)[size_ - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

    void push_back(const T &item)
    {
        if (size_ == items_.size())
            grow();
        items_[(head_ + size_) & mask_] = item;
        ++size_;
    }
    void push_front(const T &item)
    {
        if (size_ == items_.size())
            grow();
        head_ = (head_ - 1) & mask_;
        items_[head_] = item;
        ++size_;
    }
    void pop_front()
    {
        head_ = (head_ + 1) & mask_;
        --size_;
    }
    void pop_back() { --size_; }
    void clear()
    {
        head_ = 0;
        size_ = 0;
    }

private:
    static constexpr std::size_t first_capacity = 64;

    // Rare (the queues reach their working size early on): kept out of
    // line so that pushing stays small enough to inline.
    [[gnu::noinline, gnu::cold]] void grow()
    {
        std::vector<T> bigger(std::max(first_capacity, 2 * items_.size()));
        for (std::size_t i = 0; i < size_; ++i)
            bigger[i] = (*this)[i];
        items_.swap(bigger);
        head_ = 0;
        mask_ = items_.size() - 1;
    }

    std::vector<T> items_;
    std::size_t mask_ = 0;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

} // namespace veskar
