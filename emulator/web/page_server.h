// The page's HTTP server (cpp-httplib): the page's files, one event stream
// per open page (server-sent events, /events), and the page's commands
// (POST /command, one plain-text command a request, answered in JSON).
// Every request passes the origin policy first. Runs on threads of its own;
// it touches the run only through the event hub and the command handler.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "emulator/web/event_hub.h"
#include "emulator/web/origin_policy.h"
#include "emulator/web/page_command.h"
#include "emulator/web/static_files.h"

namespace httplib {
class Server;
}

namespace veskar::emu::web {

// What a command got: the HTTP status and one line for the page. A command
// the run understood but refused (a sensor value out of range) is answered
// 200 with `refused` set: the request was fine, and a browser logs every
// answer above 399 as a failed load.
struct CommandReply {
    int status = 200;
    std::string line;
    std::string sensor_json = {}; // the sensor's state after a sensor command
    bool refused = false;
};

struct WebListenError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class PageServer {
public:
    // Pages open at once; one more is refused (503) so that memory and
    // threads stay bounded.
    static constexpr int streams_max = 32;
    // Server threads: every open page's stream holds one.
    static constexpr int threads = streams_max + 16;
    // The largest request body taken (a command is far shorter; a longer
    // one gets 413 without being read, one that does not state its length
    // 411).
    static constexpr std::size_t body_max = 4 * page_command_max;

    using CommandHandler = std::function<CommandReply(const PageCommand &)>;

    // Binds `host`:`port` (0: any free port) at once; throws WebListenError.
    PageServer(const std::string &host, std::uint16_t port, StaticFiles files, EventHub &hub, CommandHandler handler);
    ~PageServer();
    PageServer(const PageServer &) = delete;
    PageServer &operator=(const PageServer &) = delete;

    // Serves from a thread of its own until stop().
    void start();
    void stop();

    std::uint16_t port() const { return port_; }
    const OriginPolicy &policy() const { return policy_; }

private:
    void add_routes();

    std::unique_ptr<httplib::Server> server_;
    std::uint16_t port_ = 0;
    OriginPolicy policy_;
    StaticFiles files_;
    EventHub &hub_;
    CommandHandler handler_;
    std::atomic<int> streams_{0};
    std::thread thread_;
};

} // namespace veskar::emu::web
