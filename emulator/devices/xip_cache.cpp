/*
 * Models only the tags of a two-way set-associative cache: bits 12:3 of an offset pick the set,
 * and the bits above 12 form the tag. On a miss, access fills an empty way first and evicts at
 * random only when both ways are taken. Each eviction, and each full invalidation, bumps a
 * counter; while it stays the same, callers can trust earlier residency checks.
 */
#include "emulator/devices/xip_cache.h"

namespace veskar::emu {

namespace {
constexpr unsigned line_shift = 3;
constexpr unsigned tag_shift = 13;
// For example, offset 0x2008 falls in set 1 with tag 1.
std::uint32_t set_of(std::uint32_t offset) { return (offset >> line_shift) & (XipCache::sets - 1); }
std::uint32_t tag_of(std::uint32_t offset) { return offset >> tag_shift; }
} // namespace

bool XipCache::holds(std::uint32_t xip_offset) const
{
    const auto &set = tags_[set_of(xip_offset)];
    const std::uint32_t tag = tag_of(xip_offset);
    return set[0] == tag || set[1] == tag;
}

bool XipCache::access(std::uint32_t xip_offset)
{
    auto &set = tags_[set_of(xip_offset)];
    const std::uint32_t tag = tag_of(xip_offset);
    if (set[0] == tag || set[1] == tag)
        return true;
    std::uint32_t way = 0;
    if (set[0] == invalid) {
        way = 0;
    } else if (set[1] == invalid) {
        way = 1;
    } else {
        // The low bit of the advanced xorshift state picks the victim way.
        random_ ^= random_ << 13; // xorshift32
        random_ ^= random_ >> 17;
        random_ ^= random_ << 5;
        way = random_ & 1;
        ++evictions_;
    }
    set[way] = tag;
    return false;
}

void XipCache::invalidate_all()
{
    for (auto &set : tags_)
        set.fill(invalid);
    // Counted as an eviction so that residency stamps taken earlier stop matching.
    ++evictions_;
}

} // namespace veskar::emu
