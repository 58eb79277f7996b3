#include "emulator/web/page_server.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include <httplib.h>

#include "emulator/web/page_events.h"

namespace veskar::emu::web {

namespace {

// How long a page's stream waits for news before it sends a comment, which
// is how a closed page is noticed.
constexpr auto stream_idle = std::chrono::milliseconds(1000);
// An EventSource reconnects after this (ms) when its stream breaks.
constexpr int stream_retry_ms = 1000;
// Idle keep-alive connections hold a server thread: let them go soon.
constexpr time_t keep_alive_seconds = 2;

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

// cpp-httplib (0.11) holds a request body to payload_max_length only when
// the body states its length: a chunked one, or one that runs to the end of
// the connection, it reads whole into memory first. The page's fetch()
// always sends Content-Length, so such requests are refused unread.
bool body_of_unstated_length(const httplib::Request &request)
{
    return request.has_header("Transfer-Encoding") || (request.method == "POST" && !request.has_header("Content-Length"));
}

std::uint16_t bind_or_throw(httplib::Server &server, const std::string &host, std::uint16_t port)
{
    if (port == 0) {
        const int bound = server.bind_to_any_port(host);
        if (bound <= 0)
            throw WebListenError("cannot listen on " + host + " (any port)");
        return static_cast<std::uint16_t>(bound);
    }
    if (!server.bind_to_port(host, port))
        throw WebListenError("cannot listen on " + host + ":" + std::to_string(port) + " (in use, or not an address here)");
    return port;
}

} // namespace

PageServer::PageServer(const std::string &host, std::uint16_t port, StaticFiles files, EventHub &hub, CommandHandler handler)
    : server_(std::make_unique<httplib::Server>()), port_(bind_or_throw(*server_, host, port)), policy_(host, port_),
      files_(std::move(files)), hub_(hub), handler_(std::move(handler))
{
    server_->new_task_queue = [] { return new httplib::ThreadPool(threads); };
    server_->set_keep_alive_timeout(keep_alive_seconds);
    server_->set_payload_max_length(body_max);
    add_routes();
}

PageServer::~PageServer() { stop(); }

void PageServer::add_routes()
{
    httplib::Server &s = *server_;
    s.set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("X-Frame-Options", "DENY");
        response.set_header("Cache-Control", "no-store");
        if (!policy_.allows(header(request, "Host"), header(request, "Origin"))) {
            reply_text(response, 403, "refused: this server answers only its own page");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (body_of_unstated_length(request)) {
            // The body is left unread: the client is asked to end the
            // connection (cpp-httplib keeps it open for the next request).
            response.set_header("Connection", "close");
            reply_text(response, 411, "refused: a body must state its length (at most " + std::to_string(body_max) + " bytes)");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    s.Get("/events", [this](const httplib::Request &, httplib::Response &response) {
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
                    sink.done();
                    return true;
                }
                return sink.write(out.data(), out.size());
            },
            [this](bool) { streams_.fetch_sub(1); });
    });

    s.Post("/command", [this](const httplib::Request &request, httplib::Response &response) {
        std::string error;
        const auto command = parse_page_command(request.body, error);
        CommandReply reply{400, error};
        if (command)
            reply = handler_(*command);
        response.status = reply.status;
        response.set_content(events::answer(reply.status == 200 && !reply.refused, reply.line, reply.sensor_json) + "\n",
                             "application/json");
    });

    s.Get(R"(/.*)", [this](const httplib::Request &request, httplib::Response &response) {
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

void PageServer::start()
{
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

void PageServer::stop()
{
    hub_.close();
    if (server_)
        server_->stop();
    if (thread_.joinable())
        thread_.join();
}

} // namespace veskar::emu::web
