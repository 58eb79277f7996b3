// The RP2350's register blocks the model has, built and wired to each other
// (a clock change reaches the timer and the UART, a pin change the pin mux),
// and the address map that puts them on the bus.
#pragma once

#include <functional>
#include <vector>

#include "emulator/devices/data_line.h"
#include "emulator/devices/pins.h"
#include "emulator/devices/boot_ram.h"
#include "emulator/bus/memory_map.h"
#include "emulator/time/event_scheduler.h"
#include "emulator/devices/interrupt_controller.h"
#include "emulator/devices/clocks.h"
#include "emulator/devices/io_bank0.h"
#include "emulator/devices/pads_bank0.h"
#include "emulator/devices/pll.h"
#include "emulator/devices/qmi.h"
#include "emulator/devices/resets.h"
#include "emulator/devices/rosc.h"
#include "emulator/devices/sio.h"
#include "emulator/devices/system_control.h"
#include "emulator/devices/ticks.h"
#include "emulator/devices/timer.h"
#include "emulator/devices/uart.h"
#include "emulator/devices/xosc.h"
#include "emulator/time/chip_config.h"

namespace veskar::emu {

// What the board puts around the chip.
struct BoardWiring {
    std::uint64_t crystal_hz = 0;
    unsigned line_gpio = 0; // the pin `line` is attached to
    DataLine *line = nullptr;
};

// What the blocks reach outside themselves.
struct PeripheralContext {
    DeviceContext &device_context;
    EventScheduler &events;
    InterruptController &nvic;
    std::uint32_t vector_table; // where the boot ROM points VTOR
    // clk_sys changed speed (the core's clock follows it).
    std::function<void()> clk_sys_changed;
};

struct Peripherals {
    Peripherals(const ChipConfig &config, const BoardWiring &board, const PeripheralContext &context);
    Peripherals(const Peripherals &) = delete;
    Peripherals &operator=(const Peripherals &) = delete;

    // Where each block answers, which RESETS bit holds it, how the bus
    // presents it.
    std::vector<MappedBlock> memory_map();

    Rosc rosc;
    Xosc xosc;
    Pll pll_sys;
    Clocks clocks;
    Resets resets;
    Ticks ticks;
    Timer timer;
    PadsBank0 pads;
    IoBank0 io;
    Uart uart;
    Sio sio;
    Pins pins;
    SystemControl scs;
    Qmi qmi;
    BootRam boot_ram;

private:
    void wire(std::function<void()> clk_sys_changed);
};

} // namespace veskar::emu
