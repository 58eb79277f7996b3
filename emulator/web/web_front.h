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
#include "emulator/web/page_front.h"
#include "emulator/web/page_server.h"
#include "emulator/web/page_session.h"
#include "emulator/web/wire_recorder.h"
#include "sensor/dht11_model.h"

namespace veskar::emu::web {

// The page cannot be served: its npm packages are not where set-up puts them.
struct WebSetupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class WebFront final : public PageFront {
public:
    // Finds the page's packages (throws WebSetupError) and binds the
    // server's port (throws WebListenError), at once. `speed` as RunPace
    // takes it.
    WebFront(const std::string &host, std::uint16_t port, Machine &machine, sensor::Dht11Model &sensor, double speed);
    ~WebFront() override;

    void start(std::function<bool()> leave) override;
    std::string page_address() const override { return server_->policy().page_address(); }

    void console_byte(std::uint8_t byte, Picoseconds at) override { session_.console_byte(byte, at); }
    void progress(Picoseconds now) override { session_.progress(now); }
    bool between_stretches() override;
    void run_ended(int exit_status, std::string verdict) override;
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
