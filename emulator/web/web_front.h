// rp2350-emu --web: the browser page's parts put together for the program
// (the run's side, the server, and what they share), so that main() only
// makes one, starts it, and hands it the console bytes, the progress
// reports and the gaps between the run's stretches.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "emulator/run/command_queue.h"
#include "emulator/run/machine.h"
#include "emulator/run/run_pace.h"
#include "emulator/web/event_hub.h"
#include "emulator/web/page_server.h"
#include "emulator/web/page_session.h"
#include "emulator/web/wire_recorder.h"
#include "sensor/dht11_model.h"

namespace veskar::emu::web {

// The page cannot be served: its npm packages are not where set-up puts them.
struct WebSetupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class WebFront {
public:
    // Finds the page's packages (throws WebSetupError) and binds the
    // server's port (throws WebListenError), at once. `speed` as RunPace
    // takes it.
    WebFront(const std::string &host, std::uint16_t port, Machine &machine, sensor::Dht11Model &sensor, double speed);
    ~WebFront();

    // Starts serving; call once every other thread's signal mask is set.
    // `leave` (Ctrl-C, say) is asked while the run stands paused.
    void start(std::function<bool()> leave);
    std::string page_address() const { return server_->policy().page_address(); }

    // The run's thread.
    void console_byte(std::uint8_t byte, Picoseconds at) { session_.console_byte(byte, at); }
    void progress(Picoseconds now) { session_.progress(now); }
    // Between the run's stretches; true when it reset the machine.
    bool between_stretches();
    // The run is over: every open page is told how it ended (the exit status
    // and the verdict line printed, empty for none), waiting for them at
    // most `told_wait` before the server goes.
    void run_ended(int exit_status, std::string verdict);
    static constexpr auto told_wait = std::chrono::seconds(1);

private:
    CommandReply through_queue(const PageCommand &command);

    std::function<bool()> leave_;
    // Set as the run ends: a command still waiting for the run is answered
    // at once instead of holding the server's end for its wait.
    std::atomic<bool> ending_{false};
    EventHub hub_;
    CommandQueue commands_;
    WireRecorder wire_;
    RunPace pace_;
    PageSession session_;
    std::unique_ptr<PageServer> server_;
};

} // namespace veskar::emu::web
