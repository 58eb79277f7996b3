// The DHT11 driver's timing rules and the reading line's format, in one
// place: the driver and the application use them, and so does veskar-judge,
// which tells from a logic-analyzer capture of the line whether this driver
// reads an exchange and what the console then shows.
#ifndef VESKAR_DHT11_LIMITS_H
#define VESKAR_DHT11_LIMITS_H

#include <math.h>
#include <stdint.h>

namespace dht11_limits {

// The sensor only recognises a start request held low for at least 18 ms.
constexpr uint32_t start_low_ms = 18;
// Drive the line high briefly before releasing it, so the pull-up does not
// have to charge the cable alone; the sensor answers 20-40 us after the rise.
constexpr uint32_t start_high_us = 40;
// Bounds every wait on the line. It is a count of reads, not a time: at
// 150 MHz it outlasts the longest phase of a healthy exchange (80 us).
constexpr uint32_t max_polls_per_wait = 10000;
// A high phase longer than this is a 1 bit: it lies between the 0 bit's
// 26-28 us and the 1 bit's 70 us. The counter gives whole microseconds, so
// 40 us or less is a 0 and 41 us or more a 1.
constexpr uint32_t one_bit_threshold_us = 40;

// What one poll of the line costs on the chip: the loop in wait_for_level
// (read GPIO_IN, shift, mask, compare, branch, count down, branch back) takes
// 9 cycles of clk_sys at 150 MHz, 60 ns, as rp2350-emu measures it with the
// Cortex-M33's published cycle counts (README: the 10 000-poll bound lasts
// 0.6 ms). The bound is a count, so only the chip's speed makes it a time.
constexpr uint32_t clk_sys_hz = 150000000;
constexpr uint32_t poll_cycles = 9;
constexpr uint32_t poll_ns = poll_cycles * 1000 / (clk_sys_hz / 1000000);
constexpr uint32_t wait_bound_ns = max_polls_per_wait * poll_ns;

// The frame: humidity, its tenths, temperature, its tenths, checksum.
constexpr int frame_bytes = 5;
constexpr int frame_bits = 40;
constexpr int checksum_byte = 4;

// Each value is its integral byte plus its decimal byte in tenths, as one
// fused multiply-add in single precision.
inline float integral_plus_tenths(uint8_t integral, uint8_t decimal)
{
    constexpr float tenths = 0.1f;
    return fmaf(static_cast<float>(decimal), tenths, static_cast<float>(integral));
}

// The console lines of a read (printf's format, humidity then temperature,
// each a float) and of a failure (puts adds the LF).
constexpr char reading_format[] = "Humidity: %.1f%%, Temperature: %.1f\xC2\xB0" "C\r\n";
constexpr char read_failed_text[] = "DHT11 read failed\r";

} // namespace dht11_limits

#endif
