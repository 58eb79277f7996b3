#include "emulator/board/vcd_writer.h"

#include <algorithm>

namespace veskar::emu {

// line_changed() passes the observer's names straight through.
static_assert(static_cast<int>(Line::dht) == static_cast<int>(VcdWriter::Signal::dht));
static_assert(static_cast<int>(Line::uart_tx) == static_cast<int>(VcdWriter::Signal::uart_tx));
static_assert(static_cast<int>(LineValue::unknown) == static_cast<int>(VcdWriter::Value::unknown));
static_assert(static_cast<int>(LineValue::high) == static_cast<int>(VcdWriter::Value::high));

namespace {
constexpr char ids[2] = {'!', '"'};
constexpr Picoseconds ps_per_us = 1'000'000;
// IEEE Std 1364-2005 §18 (the VCD format): a scalar's value is 0, 1, x or z.
constexpr char value_chars[3] = {'0', '1', 'x'};
} // namespace

VcdWriter::VcdWriter(std::ostream &out) : out_(out)
{
    out_ << "$timescale 1 us $end\n"
            "$scope module veskar $end\n"
            "$var wire 1 ! uart_tx $end\n"
            "$var wire 1 \" dht $end\n"
            "$upscope $end\n"
            "$enddefinitions $end\n"
            "#0\n$dumpvars\n1!\n1\"\n$end\n";
}

void VcdWriter::change(Signal signal, Picoseconds t, Value value) { pending_.push_back({t, signal, value}); }

void VcdWriter::flush(Picoseconds t) { write_before(t / ps_per_us * ps_per_us); }

void VcdWriter::write_before(Picoseconds limit)
{
    if (pending_.empty())
        return;
    std::stable_sort(pending_.begin(), pending_.end(), [](const Change &a, const Change &b) { return a.t < b.t; });
    auto done = pending_.begin();
    while (done != pending_.end() && done->t < limit) {
        // Changes within one microsecond collapse to the last of them; one
        // older than what is already written (never expected) is shown late
        // rather than breaking the order sigrok needs.
        const std::uint64_t us = std::max(done->t / ps_per_us, last_us_);
        Value level[2] = {written_[0], written_[1]};
        auto group = done;
        for (; group != pending_.end() && group->t < limit && std::max(group->t / ps_per_us, last_us_) == us; ++group)
            level[static_cast<int>(group->signal)] = group->value;
        bool header = false;
        for (int s = 0; s < 2; ++s) {
            if (level[s] == written_[s])
                continue;
            if (!header && us > last_us_) {
                out_ << '#' << us << '\n';
                last_us_ = us;
            }
            header = true;
            out_ << value_chars[static_cast<int>(level[s])] << ids[s] << '\n';
            written_[s] = level[s];
        }
        done = group;
    }
    pending_.erase(pending_.begin(), done);
}

void VcdWriter::finish(Picoseconds end)
{
    write_before(end + 1);
    out_ << '#' << std::max(end / ps_per_us, last_us_ + 1) << '\n';
    out_.flush();
}

} // namespace veskar::emu
