// What a run of the firmware has beyond its board, the same for veskar-sim
// and rp2350-emu: the scenario and the command-line checks that judge it,
// sensor commands from standard input (--control) and the serial log. The
// program's run loop feeds it console bytes and polls it; the referee says
// when the run must stop and with what exit status.
#pragma once

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dht11_model.h"
#include "scenario.h"
#include "scenario_run.h"
#include "tool_common/control_reader.h"
#include "tool_common/run_options.h"

namespace veskar::tool {

// Reads --scenario's file, if any; a bad one ends the program with its
// file:line:column on stderr and exit status 2, before anything runs. The
// scenario's board settings go into `options` where the command line left
// them unset.
std::optional<scenario::Scenario> load_scenario_or_exit(std::string_view program, RunOptions &options);

// The model's latest answer, as a board gives it to a scenario.
std::optional<scenario::SensorAnswer> sensor_answer(const sensor::Dht11Model &sensor);

class RunReferee {
public:
    // `scenario` (may be null), `board` and `sensor` outlive the referee.
    // Opens --serial-log (exit status 2 when it cannot) and starts --control.
    RunReferee(std::string_view program, const RunOptions &options, const scenario::Scenario *scenario,
               scenario::Board &board, sensor::Dht11Model &sensor);

    // Begins the run at the board's time `now` (steps that take no time run).
    void start(scenario::Picoseconds now);

    // One console byte at `at`. True when the run loop should come back to
    // poll() at once.
    bool console_byte(char byte, scenario::Picoseconds at);

    // Applies pending sensor commands and runs the steps due at `now`.
    void poll(scenario::Picoseconds now);
    // Only the sensor commands: cheap, and safe where the board is mid-run
    // (a progress callback).
    void apply_commands();
    // Sensor commands may come (--control): apply_commands() has work.
    bool takes_commands() const { return control_ != nullptr; }

    // When poll() must run next at the latest.
    scenario::Picoseconds next_deadline() const;
    bool finished() const { return run_ && run_->verdict().has_value(); }

    // The board ended the run itself (--cycles, --until, an interrupt).
    void board_stopped(scenario::Picoseconds now);

    // Says how the run went on stderr (when it was judged at all) and gives
    // the exit status.
    int finish();
    // The verdict as finish() says it, without the program's name ("passed:
    // ...", "FAILED: ...", "timed out: ..."); empty when it says nothing.
    std::string verdict_line() const;

private:
    // The program's board as the run sees it: in the run's time, with the
    // sensor's answers from the model both boards share.
    class RunBoard final : public scenario::Board {
    public:
        RunBoard(scenario::Board &board, const scenario::Picoseconds &origin) : board_(board), origin_(origin)
        {
        }
        bool pin_level(unsigned gpio) override { return board_.pin_level(gpio); }
        void change_sensor(const sensor::SensorChange &change) override { board_.change_sensor(change); }
        std::optional<scenario::SensorAnswer> last_sensor_answer() override;
        std::uint64_t counter_us(scenario::Picoseconds at) override { return board_.counter_us(at + origin_); }

    private:
        scenario::Board &board_;
        const scenario::Picoseconds &origin_;
    };

    std::string program_;
    bool judged_; // a scenario or a check: the verdict is worth a line
    RunBoard board_;
    sensor::Dht11Model &sensor_;
    const scenario::Scenario *scenario_;
    scenario::RunChecks checks_;
    std::optional<scenario::ScenarioRun> run_; // from start()
    // The board's time at start(): the run counts from there, so messages
    // and --timeout read the same whatever the board's clock started at.
    scenario::Picoseconds origin_ = 0;
    std::ofstream serial_log_;
    bool logging_serial_ = false; // serial_log_ is open: asked at every byte
    std::unique_ptr<ControlReader> control_;
    bool want_poll_ = false;
};

} // namespace veskar::tool
