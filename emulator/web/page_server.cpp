#include "emulator/web/page_server.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include <httplib.h>

#include "emulator/web/gated_stream.h"
#include "emulator/web/json_text.h"
#include "emulator/web/page_events.h"

namespace veskar::emu::web {

namespace {

// How long a page's stream waits for news before it sends a comment, which
// is how a closed page is noticed.
constexpr auto stream_idle = std::chrono::milliseconds(1000);
// An EventSource reconnects after this (ms) when its stream breaks.
constexpr int stream_retry_ms = 1000;

std::optional<std::string> header(const httplib::Request &request, const char *name)
{
    if (!request.has_header(name))
        return std::nullopt;
    return request.get_header_value(name);
}

void reply_text(httplib::Response &response, int status, const std::string &text)
{
    response.status = status;
    response.set_content(text + "\n", "text/plain; charset=utf-8");
}

// Why a request is turned away before its route, if it is.
struct Refusal {
    int status;
    std::string text;
};

// Two Host or Origin headers: which one a check read and which one a proxy
// or the browser meant cannot be told, so neither is taken.
std::optional<Refusal> refuse_repeated_headers(const httplib::Request &request)
{
    for (const char *name : {"Host", "Origin", "Sec-Fetch-Site"})
        if (request.get_header_value_count(name) > 1)
            return Refusal{400, std::string("refused: more than one ") + name + " header"};
    return std::nullopt;
}

// Only the page itself: its Host and, when a browser sends one, its Origin.
std::optional<Refusal> refuse_other_sites(const OriginPolicy &policy, const httplib::Request &request)
{
    if (!policy.allows(header(request, "Host"), header(request, "Origin")))
        return Refusal{403, "refused: this server answers only its own page"};
    // A browser says where a fetch comes from even when it sends no Origin
    // (a form's POST, a cross-site EventSource in some cases).
    const bool drives_the_board = request.method == "POST" || request.path == "/events";
    if (drives_the_board && !OriginPolicy::fetch_from_own_page(header(request, "Sec-Fetch-Site")))
        return Refusal{403, "refused: this request comes from another site"};
    return std::nullopt;
}

// cpp-httplib (0.11) holds a request body to payload_max_length only when
// the body states its length: a chunked one, or one that runs to the end of
// the connection, it reads whole into memory first. The page's fetch()
// always sends Content-Length, so such requests are refused unread.
std::optional<Refusal> refuse_unstated_body(const httplib::Request &request)
{
    if (request.has_header("Transfer-Encoding") || (request.method == "POST" && !request.has_header("Content-Length")))
        return Refusal{411, "refused: a body must state its length (at most " + std::to_string(PageServer::body_max) +
                                " bytes)"};
    return std::nullopt;
}

} // namespace

// cpp-httplib's request handling, fed one connection at a time by the gate
// (its own listener and accept loop are never used).
class PageServer::Http : public httplib::Server {
public:
    Http(const OriginPolicy &policy, StaticFiles files, EventHub &hub, CommandHandler handler)
        : policy_(policy), files_(std::move(files)), hub_(hub), handler_(std::move(handler))
    {
        set_payload_max_length(body_max);
        add_policies();
        add_event_stream();
        add_commands();
        add_files();
    }

    // cpp-httplib ends a streamed reply when its listening socket is gone.
    // It has none here (the gate listens), so the mark is set by hand: any
    // value but INVALID_SOCKET, never closed (its listen() and stop() are
    // never called).
    void serving(bool on) { svr_sock_ = on ? 0 : INVALID_SOCKET; }

    // One request on `stream`, whose connection closes after the reply.
    void serve(httplib::Stream &stream)
    {
        bool closed = false;
        process_request(stream, true, closed, [](httplib::Request &) {});
    }

private:
    void add_policies()
    {
        set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
            response.set_header("X-Content-Type-Options", "nosniff");
            response.set_header("X-Frame-Options", "DENY");
            response.set_header("Cache-Control", "no-store");
            auto refusal = refuse_repeated_headers(request);
            if (!refusal)
                refusal = refuse_other_sites(policy_, request);
            if (!refusal)
                refusal = refuse_unstated_body(request);
            if (!refusal)
                return HandlerResponse::Unhandled;
            reply_text(response, refusal->status, refusal->text);
            return HandlerResponse::Handled;
        });
    }

    void add_event_stream()
    {
        Get("/events", [this](const httplib::Request &, httplib::Response &response) {
            if (streams_.fetch_add(1) >= streams_max) {
                streams_.fetch_sub(1);
                reply_text(response, 503, "too many pages open");
                return;
            }
            auto cursor = hub_.open_stream();
            auto greeted = std::make_shared<bool>(false);
            response.set_chunked_content_provider(
                "text/event-stream",
                [this, cursor, greeted](std::size_t, httplib::DataSink &sink) {
                    std::string out;
                    if (!*greeted) {
                        out = "retry: " + std::to_string(stream_retry_ms) + "\n\n";
                        *greeted = true;
                    }
                    if (!hub_.next(*cursor, out, stream_idle)) {
                        sink.done(); // writes the stream's last chunk
                        hub_.finished(*cursor);
                        return true;
                    }
                    return sink.write(out.data(), out.size());
                },
                [this](bool) { streams_.fetch_sub(1); });
        });
    }

    void add_commands()
    {
        Post("/command", [this](const httplib::Request &request, httplib::Response &response) {
            std::string error;
            const auto command = parse_page_command(request.body, error);
            CommandReply reply{400, error};
            if (command)
                reply = handler_(*command);
            response.status = reply.status;
            response.set_content(events::answer(reply.status == 200 && !reply.refused, reply.line, reply.sensor_json) +
                                     "\n",
                                 "application/json");
        });
    }

    void add_files()
    {
        Get(R"(/.*)", [this](const httplib::Request &request, httplib::Response &response) {
            const auto file = files_.find(request.path);
            if (!file) {
                reply_text(response, 404, "not found");
                return;
            }
            std::ifstream in(file->path, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            response.set_content(content.str(), file->content_type);
        });
    }

    const OriginPolicy &policy_;
    StaticFiles files_;
    EventHub &hub_;
    CommandHandler handler_;
    std::atomic<int> streams_{0};
};

PageServer::PageServer(const std::string &host, std::uint16_t port, StaticFiles files, EventHub &hub,
                       CommandHandler handler)
    : gate_(host, port), policy_(host, gate_.port()), hub_(hub),
      http_(std::make_unique<Http>(policy_, std::move(files), hub, std::move(handler)))
{
}

PageServer::~PageServer() { stop(); }

void PageServer::start()
{
    workers_ = std::make_unique<httplib::ThreadPool>(threads);
    http_->serving(true);
    gate_.start([this](int fd, std::string read) {
        workers_->enqueue([this, fd, read = std::move(read)]() mutable { serve(fd, std::move(read)); });
    });
}

void PageServer::serve(int fd, std::string read)
{
    if (!stopping_.load()) {
        GatedStream stream(fd, std::move(read), std::chrono::steady_clock::now() + read_time, write_wait);
        http_->serve(stream);
    }
    gate_.release(fd);
}

void PageServer::stop()
{
    if (stopping_.exchange(true))
        return;
    http_->serving(false);
    hub_.close();
    gate_.stop();
    if (workers_)
        workers_->shutdown();
}

} // namespace veskar::emu::web
