#include "dht11_model.h"

#include <algorithm>

namespace veskar::sensor {

namespace {

constexpr int frame_bits = 40;
constexpr int bits_per_byte = 8;
constexpr std::size_t checksum_byte = 4;

bool frame_bit(const Frame &frame, int bit)
{
    const std::uint8_t byte = frame[static_cast<std::size_t>(bit / bits_per_byte)];
    const int shift = bits_per_byte - 1 - bit % bits_per_byte; // MSB first
    return ((byte >> shift) & 1) != 0;
}

} // namespace

Frame frame_with_checksum(const std::array<std::uint8_t, 4> &data)
{
    Frame frame{};
    unsigned sum = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        frame[i] = data[i];
        sum += data[i];
    }
    frame[checksum_byte] = static_cast<std::uint8_t>(sum);
    return frame;
}

Dht11Model::Dht11Model(Dht11Config config, Picoseconds powered_on)
    : config_(std::move(config)), powered_on_(powered_on)
{
}

void Dht11Model::set_config(const Dht11Config &config)
{
    config_ = config;
    revised();
}

const Dht11Config &Dht11Model::config() const { return config_; }

std::uint64_t Dht11Model::exchanges() const { return exchanges_; }

void Dht11Model::host_drive_changed(Picoseconds now, HostDrive drive)
{
    if (drive == HostDrive::low) {
        if (!host_low_since_)
            host_low_since_ = now;
        return;
    }
    // The sensor reacts to the rising end of a long enough low, whether the
    // host drives the line high or lets the pull-up raise it.
    if (host_low_since_) {
        const Picoseconds held = now - *host_low_since_;
        // A start pulse begun while the sensor still settles after power-on
        // is ignored whole.
        const bool settled = *host_low_since_ >= powered_on_ + config_.settle;
        host_low_since_.reset();
        if (held >= config_.timing.start_min_low && settled)
            answer_start_pulse(now);
    }
}

bool Dht11Model::pulls_low(Picoseconds now)
{
    if (config_.fault == Dht11Fault::stuck_low)
        return true;
    while (cursor_ < edges_.size() && edges_[cursor_].at <= now)
        ++cursor_;
    return cursor_ > 0 && edges_[cursor_ - 1].pulls_low;
}

Picoseconds Dht11Model::next_change(Picoseconds now) const
{
    if (config_.fault == Dht11Fault::stuck_low)
        return never;
    // The cursor lags by at most the edges passed since the last pulls_low().
    for (std::size_t i = cursor_; i < edges_.size(); ++i) {
        if (edges_[i].at > now)
            return edges_[i].at;
    }
    return never;
}

void Dht11Model::restart(Picoseconds powered_on)
{
    revised();
    powered_on_ = powered_on;
    host_low_since_.reset();
    edges_.clear();
    cursor_ = 0;
    last_answer_.reset();
}

void Dht11Model::answer_start_pulse(Picoseconds rise)
{
    // A new start pulse abandons whatever exchange was under way.
    edges_.clear();
    cursor_ = 0;
    if (config_.fault == Dht11Fault::absent || config_.fault == Dht11Fault::stuck_low)
        return;
    ++exchanges_;

    const Dht11Timing &timing = config_.timing;
    Picoseconds at = rise + (config_.fault == Dht11Fault::late ? config_.late_delay
                                                               : timing.response_delay);
    append_phase(at, true, timing.response_low);
    append_phase(at, false, timing.response_high);

    const int bits = config_.fault == Dht11Fault::truncated
                         ? std::clamp(config_.truncate_after_bits, 0, frame_bits)
                         : frame_bits;
    for (int bit = 0; bit < bits; ++bit) {
        append_phase(at, true, timing.bit_low);
        const Picoseconds high = bit_high_time(bit);
        const bool split = config_.fault == Dht11Fault::glitch && bit == config_.glitch_bit &&
                           config_.glitch_width < high;
        if (split) {
            const Picoseconds before = (high - config_.glitch_width) / 2;
            append_phase(at, false, before);
            append_phase(at, true, config_.glitch_width);
            append_phase(at, false, high - before - config_.glitch_width);
        } else {
            append_phase(at, false, high);
        }
    }
    // A truncated frame simply stops: the line stays released after the last
    // high phase. A full frame closes with the final low.
    if (bits == frame_bits)
        append_phase(at, true, timing.end_low);
    append_phase(at, false, 0);
    last_answer_ = Answer{exchanges_, rise, at};
}

// Adds a phase starting at `at` and moves `at` to its end. Phases of the same
// level merge and empty ones vanish, so every edge really changes the line
// and next_change() never reports a change that does not happen.
void Dht11Model::append_phase(Picoseconds &at, bool pulls_low, Picoseconds length)
{
    const bool level_before = edges_.empty() ? false : edges_.back().pulls_low;
    if (pulls_low != level_before && (length > 0 || !pulls_low)) {
        if (!edges_.empty() && edges_.back().at == at)
            edges_.pop_back(); // the previous phase was empty after all
        else
            edges_.push_back({at, pulls_low});
    }
    at += length;
}

Picoseconds Dht11Model::bit_high_time(int bit) const
{
    const auto &overrides = config_.timing.bit_high;
    if (static_cast<std::size_t>(bit) < overrides.size())
        return overrides[static_cast<std::size_t>(bit)];
    return frame_bit(config_.frame, bit) ? config_.timing.one_high : config_.timing.zero_high;
}

} // namespace veskar::sensor
