// DHT11 single-wire temperature and humidity sensor.
#ifndef VESKAR_DHT11_H
#define VESKAR_DHT11_H

#include <stdbool.h>
#include <stdint.h>

// Records the data pin and configures it as an input with the pull-up on.
// Must run once before the first dht11_read.
void dht11_init(uint8_t pin);

// One complete exchange with the sensor. On true both outputs hold the new
// reading; on false neither output was touched.
bool dht11_read(float *humidity, float *temperature);

#endif
