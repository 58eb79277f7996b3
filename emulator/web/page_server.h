// The page's HTTP server (cpp-httplib behind a request gate): the page's
// files, one event stream per open page (server-sent events, /events), and
// the page's commands (POST /command, one plain-text command a request,
// answered in JSON). The gate reads every request head within its bounds
// before a worker sees it; every request then passes the refusal policies
// (origin and host, where a fetch comes from, bodies of unstated length)
// before its route. One request a connection: a reply closes it, so an idle
// connection never holds a worker. Runs on threads of its own; it touches
// the run only through the event hub and the command handler.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "emulator/web/event_hub.h"
#include "emulator/web/origin_policy.h"
#include "emulator/web/page_command.h"
#include "emulator/web/request_gate.h"
#include "emulator/web/static_files.h"

namespace httplib {
class ThreadPool;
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
    // A request's whole time on a worker for reading (its body), and the
    // longest wait for the client to take a reply's next bytes.
    static constexpr std::chrono::seconds read_time{5};
    static constexpr std::chrono::seconds write_wait{5};

    using CommandHandler = std::function<CommandReply(const PageCommand &)>;

    // Binds `host`:`port` (0: any free port) at once; throws WebListenError.
    PageServer(const std::string &host, std::uint16_t port, StaticFiles files, EventHub &hub, CommandHandler handler);
    ~PageServer();
    PageServer(const PageServer &) = delete;
    PageServer &operator=(const PageServer &) = delete;

    // Serves from threads of its own until stop().
    void start();
    // Ends every stream and closes every connection; waits for no client.
    void stop();

    std::uint16_t port() const { return gate_.port(); }
    const OriginPolicy &policy() const { return policy_; }

private:
    class Http;

    void serve(int fd, std::string read);

    RequestGate gate_;
    OriginPolicy policy_;
    EventHub &hub_;
    std::unique_ptr<Http> http_;
    std::unique_ptr<httplib::ThreadPool> workers_;
    std::atomic<bool> stopping_{false};
};

} // namespace veskar::emu::web
