// rp2350-emu --web: the browser page's parts put together for the program
// (the page's view of the run, the server, and what they share). It joins
// the run as one more console sink and progress listener, and turns the
// page's requests into commands for the run's control (run/run_control.h),
// which carries them out on the run's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "emulator/run/console_feed.h"
#include "emulator/run/machine.h"
#include "emulator/run/run_control.h"
#include "emulator/web/event_hub.h"
#include "emulator/web/page_front.h"
#include "emulator/web/page_server.h"
#include "emulator/web/page_view.h"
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
    // server's port (throws WebListenError), at once.
    WebFront(const std::string &host, std::uint16_t port, Machine &machine, sensor::Dht11Model &sensor);
    ~WebFront() override;

    std::string page_address() const override { return server_->policy().page_address(); }
    void join(ConsoleFeed &console, RunControl &control) override;
    void start() override;
    void run_ended(int exit_status, std::string verdict) override;
    static constexpr auto told_wait = std::chrono::seconds(1);

private:
    CommandReply through_control(const PageCommand &command);

    // Set as the run ends: a command still waiting for the run is answered
    // at once instead of holding the server's end for its wait.
    std::atomic<bool> ending_{false};
    RunControl *control_ = nullptr;
    EventHub hub_;
    WireRecorder wire_;
    PageView view_;
    std::unique_ptr<PageServer> server_;
};

} // namespace veskar::emu::web
