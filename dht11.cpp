// DHT11 driver: the host's start pulse, the sensor's three-edge response and
// 40 bits told apart by the length of their high phase (datasheet timing:
// 26-28 us high for a 0, 70 us for a 1, each after a 50 us low).

#include "dht11.h"
#include "dht11_limits.h"

#include "hardware/gpio.h"
#include "pico/stdlib.h"

namespace {

using namespace dht11_limits;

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
