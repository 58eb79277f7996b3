// rp2350-emu --web as the program sees it. The page's server and the
// libraries it needs (cpp-httplib, and through it OpenSSL) live in a module
// of their own that the program loads only when --web asks for the page, so
// a run without it neither loads nor initialises them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/virtual_time.h"

namespace veskar::sensor {
class Dht11Model;
}

namespace veskar::emu {
class ConsoleFeed;
class Machine;
class RunControl;
}

namespace veskar::emu::web {

class PageFront {
public:
    virtual ~PageFront() = default;

    virtual std::string page_address() const = 0;
    // The page joins the run: it registers itself with `console` (a console
    // sink, a progress listener) and hears what `control` carries out, to
    // which it hands the page's commands. Before start().
    virtual void join(ConsoleFeed &console, RunControl &control) = 0;
    // Starts serving; call once every other thread's signal mask is set.
    virtual void start() = 0;
    // The run is over: every open page is told how it ended (the exit status
    // and the verdict line printed, empty for none), waiting a short while
    // for them before the server goes.
    virtual void run_ended(int exit_status, std::string verdict) = 0;
};

// What the module is asked: the server bound to `host`:`port` (0: any free
// port) at once. On failure (the port in use, the page's packages missing,
// say) nullptr and `error` says why.
struct PageFrontRequest {
    std::string host;
    std::uint16_t port = 0;
    Machine *machine = nullptr;
    sensor::Dht11Model *sensor = nullptr;
};
using OpenPageFront = PageFront *(const PageFrontRequest &request, std::string &error);
// The module's one entry point, by this name.
inline constexpr const char *open_page_front_symbol = "veskar_open_page_front";
// The module's file, beside the program.
inline constexpr const char *page_module_file = "rp2350-emu-page.so";

} // namespace veskar::emu::web
