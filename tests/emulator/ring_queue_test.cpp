// The UART's and the console receiver's character queue: the same
// elements, in the same order, as a std::deque given the same operations,
// across the buffer's wrap and its growth while wrapped.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "base/ring_queue.h"

namespace {

using veskar::RingQueue;

void expect_same(const RingQueue<int> &ring, const std::deque<int> &model)
{
    ASSERT_EQ(ring.size(), model.size());
    ASSERT_EQ(ring.empty(), model.empty());
    for (std::size_t i = 0; i < model.size(); ++i)
        ASSERT_EQ(ring[i], model[i]) << "element " << i;
    EXPECT_EQ(std::vector<int>(ring.begin(), ring.end()), std::vector<int>(model.begin(), model.end()));
    if (!model.empty()) {
        EXPECT_EQ(ring.front(), model.front());
        EXPECT_EQ(ring.back(), model.back());
    }
}

TEST(RingQueue, KeepsOrderAcrossTheWrapAndGrowthWhileWrapped)
{
    RingQueue<int> ring;
    std::deque<int> model;
    int next = 0;
    // A steady stream that walks the head round the first buffer many times.
    for (int round = 0; round < 500; ++round) {
        ring.push_back(next);
        model.push_back(next++);
        if (round % 3 != 0) {
            ring.pop_front();
            model.pop_front();
        }
        ASSERT_NO_FATAL_FAILURE(expect_same(ring, model)) << "round " << round;
    }
    // Now wrapped somewhere inside a buffer of 64 or more: fill past it at
    // both ends, then take from both ends.
    for (int i = 0; i < 300; ++i) {
        if (i % 4 == 0) {
            ring.push_front(-i);
            model.push_front(-i);
        } else {
            ring.push_back(next);
            model.push_back(next++);
        }
        ASSERT_NO_FATAL_FAILURE(expect_same(ring, model)) << "filling, step " << i;
    }
    while (!model.empty()) {
        if (model.size() % 2 == 0) {
            ring.pop_back();
            model.pop_back();
        } else {
            ring.pop_front();
            model.pop_front();
        }
        ASSERT_NO_FATAL_FAILURE(expect_same(ring, model)) << model.size() << " left";
    }
    ring.push_front(7);
    model.push_front(7);
    expect_same(ring, model);
    ring.clear();
    EXPECT_TRUE(ring.empty());
}

} // namespace
