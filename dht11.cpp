// DHT11 driver: the host's start pulse, the sensor's three-edge response and
// 40 bits told apart by the length of their high phase (datasheet timing:
// 26-28 us high for a 0, 70 us for a 1, each after a 50 us low).

#include "dht11.h"

#include <math.h>

#include "hardware/gpio.h"
#include "pico/stdlib.h"

namespace {

// The sensor only recognises a start request held low for at least 18 ms.
constexpr uint32_t start_low_ms = 18;
// Drive the line high briefly before releasing it, so the pull-up does not
// have to charge the cable alone; the sensor answers 20-40 us after the rise.
constexpr uint64_t start_high_us = 40;
// Bounds every wait on the line. It is a count of reads, not a time: at
// 150 MHz it outlasts the longest phase of a healthy exchange (80 us).
constexpr uint32_t max_polls_per_wait = 10000;
// A high phase longer than this is a 1 bit: it lies between the 0 bit's
// 26-28 us and the 1 bit's 70 us.
constexpr uint32_t one_bit_threshold_us = 40;

constexpr int frame_bytes = 5;
constexpr int frame_bits = 40;
constexpr int checksum_byte = 4;
constexpr float tenths = 0.1f;

unsigned int dht_pin;

void send_start_signal()
{
    gpio_set_dir(dht_pin, GPIO_OUT);
    gpio_put(dht_pin, 0);
    sleep_ms(start_low_ms);
    gpio_put(dht_pin, 1);
    sleep_us(start_high_us);
    gpio_set_dir(dht_pin, GPIO_IN);
}

// Polls while the line still reads `level`; true once it has left it.
bool wait_for_level(int level)
{
    uint32_t polls_left = max_polls_per_wait;
    while (static_cast<int>(gpio_get(dht_pin)) == level) {
        if (--polls_left == 0)
            return false;
    }
    return true;
}

// The sensor pulls the line low, lets it go high, then pulls it low again as
// the first bit starts.
bool wait_response()
{
    return wait_for_level(1) && wait_for_level(0) && wait_for_level(1);
}

bool read_bit(uint8_t data[frame_bytes], int i)
{
    if (!wait_for_level(0))
        return false;
    const uint32_t start = time_us_32();
    if (!wait_for_level(1))
        return false;
    // Unsigned subtraction stays correct across a wrap of the counter.
    const uint32_t duration = time_us_32() - start;
    uint8_t &byte = data[i / 8];
    byte = static_cast<uint8_t>(byte << 1);
    if (duration > one_bit_threshold_us)
        byte |= 1;
    return true;
}

bool read_40_bits(uint8_t data[frame_bytes])
{
    for (int i = 0; i < frame_bits; ++i) {
        if (!read_bit(data, i))
            return false;
    }
    return true;
}

bool validate_checksum(const uint8_t data[frame_bytes])
{
    const unsigned sum = data[0] + data[1] + data[2] + data[3];
    return static_cast<uint8_t>(sum) == data[checksum_byte];
}

// Integral byte plus decimal byte in tenths, as one fused multiply-add.
float integral_plus_tenths(uint8_t integral, uint8_t decimal)
{
    return fmaf(static_cast<float>(decimal), tenths, static_cast<float>(integral));
}

} // namespace

void dht11_init(uint8_t pin)
{
    dht_pin = pin;
    gpio_init(pin);
    gpio_pull_up(pin);
}

bool dht11_read(float *humidity, float *temperature)
{
    uint8_t data[frame_bytes] = {0, 0, 0, 0, 0};

    send_start_signal();
    if (!wait_response())
        return false;
    if (!read_40_bits(data))
        return false;
    if (!validate_checksum(data))
        return false;

    *humidity = integral_plus_tenths(data[0], data[1]);
    *temperature = integral_plus_tenths(data[2], data[3]);
    return true;
}
