#include "emulator/web/web_front.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>

#include "emulator/web/page_events.h"

namespace veskar::emu::web {

namespace {

// How long a command waits for the run's thread (which looks at its queue
// at every progress report, also while paused, and between stretches).
constexpr auto command_wait = std::chrono::seconds(5);
// How often a waiting command looks whether the run has ended.
constexpr auto command_look = std::chrono::milliseconds(20);

// The page's npm packages: where set-up put them (fixed at build time), or
// where VESKAR_WEB_VENDOR_DIR says.
std::filesystem::path vendor_folder()
{
    const char *chosen = std::getenv("VESKAR_WEB_VENDOR_DIR");
    return chosen && *chosen ? std::filesystem::path(chosen) : std::filesystem::path(VESKAR_WEB_VENDOR_DIR);
}

// The page's files; without its packages the page could never start, so
// --web does not either.
StaticFiles page_files()
{
    const std::filesystem::path vendor = vendor_folder();
    const std::vector<std::pair<std::string, std::filesystem::path>> packages{{"xterm", vendor / "@xterm" / "xterm"},
                                                                              {"uplot", vendor / "uplot"}};
    for (const auto &[name, folder] : packages) {
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error))
            throw WebSetupError("the page's npm packages are missing (no folder " + folder.string() +
                                "): run scripts/setup.sh");
    }
    return StaticFiles(VESKAR_WEB_PAGE_DIR, packages);
}

} // namespace

WebFront::WebFront(const std::string &host, std::uint16_t port, Machine &machine, sensor::Dht11Model &sensor)
    : view_(machine, sensor, hub_, wire_),
      server_(std::make_unique<PageServer>(host, port, page_files(), hub_,
                                           [this](const PageCommand &command) { return through_control(command); }))
{
    machine.add_line_observer(wire_);
}

WebFront::~WebFront()
{
    ending_.store(true);
    server_->stop();
}

void WebFront::join(ConsoleFeed &console, RunControl &control)
{
    control_ = &control;
    view_.join(console, control);
}

void WebFront::start() { server_->start(); }

void WebFront::run_ended(int exit_status, std::string verdict)
{
    const Picoseconds now = view_.finish();
    hub_.end(events::end({exit_status, std::move(verdict), now}));
    hub_.wait_until_ended(told_wait);
}

CommandReply WebFront::through_control(const PageCommand &command)
{
    if (!control_)
        return {503, "the run has not started"};
    std::optional<std::future<RunCommandResult>> answer = control_->post(command);
    if (!answer)
        return {503, "too many commands waiting; try again"};
    const auto deadline = std::chrono::steady_clock::now() + command_wait;
    while (answer->wait_for(command_look) != std::future_status::ready) {
        if (ending_.load())
            return {503, "the run has ended"};
        if (std::chrono::steady_clock::now() >= deadline)
            return {503, "the run did not take the command in time"};
    }
    const RunCommandResult result = answer->get();
    if (command.kind != PageCommand::Kind::sensor)
        return {200, result.line};
    // Taken or not, the answer carries the sensor's state: a refused entry
    // goes back to the value the sensor has.
    return {200, result.line, events::sensor(result.sensor), result.refused};
}

} // namespace veskar::emu::web
