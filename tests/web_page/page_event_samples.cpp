// Prints one line per sample of everything the page receives, as the
// server writes it (emulator/web/page_events.h): {"name":..., "data":...}.
// The page's own check of the shapes (page/protocol.js) reads them in
// tests/web_page/protocol.test.mjs, so the two sides cannot drift apart.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "emulator/web/page_events.h"
#include "sensor/sensor_command.h"

namespace {

using namespace veskar;
using namespace veskar::emu::web;

void print(const std::string &name, const std::string &json)
{
    std::printf("{\"name\":\"%s\",\"data\":%s}\n", name.c_str(), json.c_str());
}

sensor::Dht11Config config(sensor::Frame frame, sensor::Dht11Fault fault)
{
    sensor::Dht11Config c;
    c.frame = frame;
    c.fault = fault;
    return c;
}

} // namespace

int main()
{
    print("reset", events::reset(0));
    print("reset", events::reset(41));

    const std::vector<std::pair<std::uint64_t, Picoseconds>> ends{{24, 38'000'000'000}, {50, 2'038'000'000'000}};
    print("console", events::console(0, "arithmetic_operator: 50\r\nincrement_operator: 5\r\n", ends));
    print("console", events::console(8 << 20, std::string("\0\x01\xff\"\\", 5), {}));
    print("console", events::console(3, "", {}));

    events::Status status;
    print("status", events::status(status));
    status = {.t = 86'400'000'000'000'000, .cycles = 42'000, .speed = 0, .paused = true, .times_real_time = 812.5,
              .wfe_percent = 99.99, .gpio4 = 2, .tx_active = true, .exchanges = 42'001, .console_bytes = 1ULL << 40};
    print("status", events::status(status));

    print("sensor", events::sensor(config({45, 0, 23, 4, 72}, sensor::Dht11Fault::none)));
    // -5.3 °C: the sign on the top bit of the temperature's tenths byte.
    print("sensor", events::sensor(config({0, 0, 5, 0x83, 0x88}, sensor::Dht11Fault::late)));
    // Bytes the firmware would not read as a humidity and a temperature.
    print("sensor", events::sensor(config({1, 2, 3, 4, 0}, sensor::Dht11Fault::stuck_low)));
    print("sensor", events::sensor(config({255, 15, 255, 255, 12}, sensor::Dht11Fault::glitch)));

    for (const char *name : {"dht", "tx"}) {
        print(name, events::wire({}));
        // From 2 s on: 18001.053 us later, and so on.
        const std::vector<events::Edge> edges{{2'000'000'000'000, events::Level::low},
                                              {2'018'001'053'000, events::Level::high},
                                              {2'018'031'053'000, events::Level::contended},
                                              {2'018'042'053'000, events::Level::low}};
        print(name, events::wire(edges));
    }

    print("end", events::end({0, "", 4'114'399'079'000}));
    print("end", events::end({3, "FAILED: the run ended at 14.299839 s without the console showing \"Humidity: 99.0%\"",
                              14'299'839'000'000}));
    print("end", events::end({1, "guest fault at PC 0x10000abc: read of an unmodelled register\t0x40070000", 1}));

    print("answer", events::answer(true, "paused"));
    print("answer", events::answer(false, "unknown command \"jump\""));
    const std::string state = events::sensor(config({45, 0, 23, 4, 72}, sensor::Dht11Fault::none));
    print("answer", events::answer(true, sensor::describe_sensor(config({45, 0, 23, 4, 72}, sensor::Dht11Fault::none)), state));
    print("answer", events::answer(false, "humidity must be 0.0 to 255.9", state));
    return 0;
}
