// The RP2350 itself, as its parts: the core, the bus with the XIP flash in
// front of the image, the register blocks, the NVIC and the one event
// scheduler the devices put their timed events on. What is wired to the pins
// comes from the board; how long the chip runs and what happens between runs
// is the run loop's business.
#pragma once

#include <optional>

#include "emulator/bus/bus.h"
#include "emulator/devices/xip_flash.h"
#include "emulator/core/core.h"
#include "emulator/time/core_clock.h"
#include "emulator/time/event_scheduler.h"
#include "emulator/devices/interrupt_controller.h"
#include "emulator/chip/peripherals.h"
#include "emulator/bus/watchpoints.h"
#include "emulator/image/image.h"
#include "emulator/time/chip_config.h"

namespace veskar::emu {

class Chip final : public DeviceContext {
public:
    Chip(const FlashImage &image, const ChipConfig &config, const BoardWiring &board, CoreRunner &runner);
    Chip(const Chip &) = delete;
    Chip &operator=(const Chip &) = delete;

    void guest_fault(std::string message) override { core_.guest_fault(std::move(message)); }

    Core &core() { return core_; }
    const Core &core() const { return core_; }

    // Time passes without the core (sleep, skipped polls); scheduled
    // events due by then happen.
    void advance_to(Picoseconds t);
    // WFE: when the core may wake (the first scheduled event raising an
    // interrupt that wakes it); nothing when the WFE completes at once (a
    // pending event, which it consumes, or a fault: nothing can ever wake it).
    std::optional<Picoseconds> wfe_wake_time();
    // Scheduled events due by now happen.
    void run_due_events() { events_.run_due(now()); }
    // Where what is wired to the chip puts its own timed events.
    EventScheduler &events() { return events_; }
    // The core slept until the wake: take the event.
    void wake_from_wfe() { nvic_.take_event(); }

    Picoseconds rom_time() const { return rom_time_; }
    std::uint64_t unmodelled_accesses() const { return bus_.unmodelled_accesses(); }
    // Bytes below the initial SP the program ever wrote.
    std::uint32_t stack_high_water() const;

    // The level GPIO `gpio` reads now (SIO GPIO_IN).
    bool pin_level(unsigned gpio) { return ((devices_.pins.gpio_in() >> gpio) & 1u) != 0; }
    // TIMER0's microsecond count at `at` (not before its last reconfiguration).
    std::uint64_t timer_count(Picoseconds at) const { return devices_.timer.count(at); }
    Uart &uart() { return devices_.uart; }
    Pins &pins() { return devices_.pins; }
    const Pins &pins() const { return devices_.pins; }

private:
    CoreClock clock_;
    EventScheduler events_;
    InterruptController nvic_;
    Peripherals devices_;
    Watchpoints watches_;
    Bus bus_;
    XipFlash flash_;
    Core core_;
    Picoseconds rom_time_ = 0;
};

} // namespace veskar::emu
