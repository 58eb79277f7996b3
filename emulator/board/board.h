// The Pico 2 board around the chip: the 12 MHz crystal, the console cable's
// receiver on GPIO 0 (UART0 TX; GPIO 1, UART0 RX, carries nothing to the
// board), and the DHT11's data line on GPIO 4. Scenarios and live control
// act here; optionally it writes a trace of the two signals.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "emulator/chip/chip.h"
#include "emulator/board/console_receiver.h"
#include "emulator/devices/data_line.h"
#include "emulator/board/board_observers.h"
#include "sensor/line_device.h"
#include "emulator/board/line_observer.h"

namespace veskar::emu {

class Board final : private TxLine {
public:
    // Pico 2 (RP2350 datasheet §8.2.1 reference design).
    static constexpr std::uint64_t crystal_hz = 12'000'000;
    static constexpr unsigned console_tx_gpio = Pins::uart_tx_gpio;
    static constexpr unsigned console_rx_gpio = 1;
    static constexpr unsigned sensor_gpio = 4;

    // `sensor` (not owned, may be null) is the device on GPIO 4's line;
    // `observers` (kept by the machine across resets) hears of console bytes
    // and line changes.
    Board(sensor::LineDevice *sensor, const BoardObservers &observers);

    BoardWiring wiring() { return {crystal_hz, sensor_gpio, &sensor_line_}; }
    // Takes what the chip drives on GPIO 0.
    void connect(Chip &chip);

    sensor::LineDevice *sensor() const { return sensor_; }
    bool sensor_line_level(Picoseconds now) { return sensor_line_.level(now); }
    // GPIO 4 driven high while the sensor pulls the line low.
    LineContention sensor_line_contention() const { return sensor_line_.contention(); }

    const std::string &console() const { return console_; }
    std::optional<Picoseconds> first_console_byte() const { return first_byte_; }
    std::uint64_t console_framing_errors() const { return receiver_.framing_errors(); }

    // Tells `observer` (not owned; it outlives the board) every change of
    // the two lines from now on.
    void add_observer(LineObserver &observer);
    // The run ends at `now`: every observer hears of it (a trace writes its
    // closing timestamp).
    void finish_observers(Picoseconds now);

private:
    // TxLine: what the chip drives on GPIO 0.
    void sent(const TxCharacter &c) override;
    void settled(Picoseconds t) override { line_known(t); }
    void line_known(Picoseconds t);
    void schedule_receive();
    void received(const ConsoleReceiver::Byte &b);
    void tell(Line line, Picoseconds t, LineValue value);
    void settle_observers(Picoseconds t);
    void schedule_settle();

    sensor::LineDevice *sensor_;
    DataLine sensor_line_;
    ConsoleReceiver receiver_;
    Chip *chip_ = nullptr;
    EventScheduler::Source settle_event_ = 0;
    EventScheduler::Source receive_event_ = 0;
    Picoseconds receive_at_ = never;
    Picoseconds settle_at_ = never; // the observers' settle_by() on the scheduler
    bool told_ = false;             // a change told since the observers last settled

    const BoardObservers &observers_;
    // The observers of the two lines, in the order they registered.
    std::vector<LineObserver *> line_observers_;
    std::string console_;
    std::optional<Picoseconds> first_byte_;
};

} // namespace veskar::emu
