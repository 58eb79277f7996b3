// veskar: every 2 s, six operator results and one DHT11 reading on the
// serial console.

#include <stdio.h>

#include "dht11.h"
#include "dht11_limits.h"
#include "pico/stdlib.h"

namespace {

constexpr uint8_t sensor_pin = 4;
constexpr uint32_t cycle_pause_ms = 2000;

void compute_arithmetic_ops(int *arith, int *incr, int x, int y)
{
    *arith = x * y;
    *incr = x++; // the value before the increment; x is this call's own copy
}

void print_operator_results(int arith, int inc, bool rel, bool logic, int bitw, int assign)
{
    printf("arithmetic_operator: %d\r\n", arith);
    printf("increment_operator: %d\r\n", inc);
    printf("relational_operator: %d\r\n", rel);
    printf("logical_operator: %d\r\n", logic);
    printf("bitwise_operator: %d\r\n", bitw);
    printf("assignment_operator: %d\r\n", assign);
}

void compute_operators()
{
    int x = 5;
    const int y = 10;
    int arith = 0;
    int incr = 0;
    compute_arithmetic_ops(&arith, &incr, x, y);
    const bool rel = x > y;
    const bool logic = x > 0 && y < x;
    const int bits = y & ~x;
    const int assign = (x *= 2);
    print_operator_results(arith, incr, rel, logic, bits, assign);
}

void print_dht11_reading()
{
    float hum = 0.0f;
    float temp = 0.0f;
    if (dht11_read(&hum, &temp))
        printf(dht11_limits::reading_format, hum, temp);
    else
        puts(dht11_limits::read_failed_text);
}

} // namespace

int main()
{
    stdio_init_all();
    dht11_init(sensor_pin);
    for (;;) {
        compute_operators();
        print_dht11_reading();
        sleep_ms(cycle_pause_ms);
    }
}
