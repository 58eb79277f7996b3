// The one small language for changing the DHT11 while something runs, used
// by rp2350-emu --control, veskar-sim --control, scenario files and the GDB
// server's `monitor sensor ...`:
//
//   humidity 55.0            relative humidity in %RH, one decimal
//   temperature -5.3         temperature in °C, one decimal
//   frame 45,0,23,4[,72]     raw bytes; with four the checksum is computed
//                            (blanks after the commas are fine)
//   fault absent|stuck-low|truncated|glitch|late|none
//   timing zero-high=38.5,one-high=42   stretch or shorten the answer's
//                            phases (dht11_timing.h); "timing default"
//
// humidity and temperature rewrite their two frame bytes (and the checksum)
// and leave the rest of the frame alone; no value command clears a fault,
// only `fault none` does. A change reaches the line from the next start
// pulse on: an exchange under way finishes as it began, as on a real part.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dht11_model.h"
#include "dht11_reading.h"
#include "dht11_timing.h"

namespace veskar::sensor {

// One change of the sensor; whatever is set is changed, in this order:
// frame, humidity, temperature, fault, timing.
struct SensorChange {
    std::optional<Frame> frame;
    std::optional<Tenths> humidity;
    std::optional<Tenths> temperature;
    std::optional<Dht11Fault> fault;
    std::optional<TimingChange> timing;

    bool operator==(const SensorChange &) const = default;
};

void apply(const SensorChange &change, Dht11Config &config);
// The same on a running model (from its next start pulse on).
void apply(const SensorChange &change, Dht11Model &model);

// One command (surrounding blanks ignored). On failure returns nothing and
// sets `error` to one line for the user.
std::optional<SensorChange> parse_sensor_command(std::string_view text, std::string &error);

// Parses `text` and applies it to the model at once (the GDB server's and
// the --control reader's entry point). False, with `error` set, when the
// command is refused; the model is then left as it was.
bool apply_sensor_command(std::string_view text, Dht11Model &model, std::string &error);

// The humidity and temperature a frame carries, when it follows the encoding
// put_humidity/put_temperature write (tenths 0-9, the temperature's sign on
// the top bit of its tenths byte) and its checksum is right; nothing else.
struct FrameValues {
    Tenths humidity;
    Tenths temperature;
};
std::optional<FrameValues> frame_values(const Frame &frame);

// The sensor's state in one line, the same wherever it is shown (the
// acknowledgement of a --control command, gdb's `monitor sensor`), e.g.
// "sensor: humidity 45.0 %RH, temperature 23.4 °C, frame 45,0,23,4,72, fault none",
// with ", timing ..." after it when the answer's timing is not the datasheet's.
// The humidity and temperature are left out when the frame does not carry
// them as the firmware would read them (bad checksum, tenths above 9).
std::string describe_sensor(const Dht11Config &config);

// What live control (--control, gdb's `monitor sensor ...`) answers a line.
struct ControlReply {
    bool accepted;
    std::string line; // the state line, or the one-line refusal
};

// One line of live control: nothing, or the word "sensor" alone, shows the
// state; a command (optionally after the word "sensor") changes the sensor
// and answers with its new state. A refused command changes nothing.
ControlReply control_sensor(std::string_view line, Dht11Model &model);

} // namespace veskar::sensor
