// Shared by the emulator tests: where the images are, running the machine
// for a few report cycles, running the CLI, and what the console must show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dht11_model.h"
#include "emulator/run/machine.h"

namespace emu_test {

using veskar::Picoseconds;
using veskar::microseconds;
using veskar::milliseconds;

std::filesystem::path image_dir();
std::filesystem::path real_elf();
std::filesystem::path real_uf2();
std::filesystem::path guest(const std::string &name);

// The six operator lines every cycle starts with.
std::string operator_lines();
// One whole cycle's console bytes for a successful read.
std::string cycle_text(const std::string &reading_line);
constexpr const char *failure_line = "DHT11 read failed\r\n";

struct ImageRun {
    std::string console;
    std::vector<veskar::emu::CycleBoundary> cycles;
    veskar::emu::MachineStats stats;
    veskar::emu::RunResult result{veskar::emu::StopReason::stop_requested, std::nullopt};
};

// The real image for `cycles` report cycles with `sensor` on GPIO 4.
ImageRun run_real_image(std::uint64_t cycles, const veskar::sensor::Dht11Config &sensor,
                   veskar::emu::Stepping stepping = veskar::emu::Stepping::a4, std::uint64_t timer_start = 0);

// The firmware's cycle period as the sensor model's timing and the UART's
// true baud rate predict it.
Picoseconds predicted_period(const veskar::sensor::Dht11Config &sensor, std::size_t console_bytes_per_cycle);

// A stand-in guest (guests/*.S), run until it stops or 100 ms have passed.
struct GuestRun {
    veskar::emu::RunResult result{veskar::emu::StopReason::stop_requested, std::nullopt};
    veskar::emu::MachineStats stats;
    Picoseconds end = 0;
};
GuestRun run_guest(const std::string &name, veskar::emu::MachineConfig config = {});
std::string fault_of(const GuestRun &r);

struct ProcessResult {
    int exit_status = -1;
    std::string out;
    std::string err;
};
ProcessResult run_emulator(const std::vector<std::string> &args);

} // namespace emu_test
