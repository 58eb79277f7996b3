// The event hub's end of a run: what every page's stream gets after it,
// and how long the run's exit waits for them.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "emulator/web/event_hub.h"

namespace {

using namespace std::chrono_literals;
using veskar::emu::web::EventHub;

// Every event name in `out`, in order.
std::string names(const std::string &out)
{
    std::string found;
    for (std::size_t at = out.find("event: "); at != std::string::npos; at = out.find("event: ", at + 1))
        found += (found.empty() ? "" : " ") + out.substr(at + 7, out.find('\n', at) - at - 7);
    return found;
}

TEST(EventHubEnd, AStreamGetsTheWholeConsoleThenTheEndThenNothing)
{
    EventHub hub;
    const auto stream = hub.open_stream();
    // More console than one event carries: the end waits for all of it.
    hub.append_console(std::string(EventHub::console_event_max + 10, 'x'), {});
    hub.end(R"({"exit_status":3,"verdict":"FAILED: x","t":1})");
    std::string out;
    ASSERT_TRUE(hub.next(*stream, out, 0ms));
    EXPECT_EQ("reset console", names(out));
    out.clear();
    ASSERT_TRUE(hub.next(*stream, out, 0ms));
    EXPECT_EQ("console end", names(out));
    EXPECT_NE(std::string::npos, out.find(R"(data: {"exit_status":3,"verdict":"FAILED: x","t":1})"));
    out.clear();
    EXPECT_FALSE(hub.next(*stream, out, 0ms));
    EXPECT_EQ("", out);
}

TEST(EventHubEnd, APageOpenedAfterTheEndIsToldAtOnce)
{
    EventHub hub;
    hub.end(R"({"exit_status":0,"verdict":"","t":1})");
    const auto late = hub.open_stream();
    std::string out;
    ASSERT_TRUE(hub.next(*late, out, 10s)); // no wait: the end is news
    EXPECT_EQ("reset end", names(out));
}

TEST(EventHubEnd, TheExitWaitsForEveryOpenStreamAndNoLongerThanItsBound)
{
    EventHub hub;
    EXPECT_TRUE(hub.wait_until_ended(0ms)); // no page open
    auto reader = hub.open_stream(), idle = hub.open_stream(), gone = hub.open_stream();
    hub.end(R"({"exit_status":0,"verdict":"","t":1})");
    std::string out;
    ASSERT_TRUE(hub.next(*reader, out, 0ms));
    hub.finished(*reader);
    gone.reset(); // a page closed without reading: nothing to wait for
    // The idle page never reads: the wait ends at its bound, saying so.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(hub.wait_until_ended(200ms));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 2s);
    // Once it reads (on its own server thread), the wait ends at once.
    std::thread late([&] {
        std::this_thread::sleep_for(50ms);
        std::string its;
        hub.next(*idle, its, 0ms);
        hub.finished(*idle);
    });
    EXPECT_TRUE(hub.wait_until_ended(10s));
    late.join();
}

TEST(EventHubEnd, APageIsToldOnlyOnceItsStreamHasSentTheEndAndClosed)
{
    // The run exits once every page is told: an end still on its way to the
    // socket must hold it, or the page never hears how the run ended.
    EventHub hub;
    auto stream = hub.open_stream();
    hub.end(R"({"exit_status":3,"verdict":"FAILED","t":1})");
    std::string out;
    ASSERT_TRUE(hub.next(*stream, out, 0ms));
    EXPECT_EQ("reset end", names(out));
    EXPECT_FALSE(hub.wait_until_ended(50ms));
    EXPECT_FALSE(hub.next(*stream, out, 0ms)); // nothing more to send: the stream closes
    hub.finished(*stream);
    EXPECT_TRUE(hub.wait_until_ended(0ms));
}

TEST(EventHubEnd, CloseEndsEveryStreamToldOrNot)
{
    EventHub hub;
    const auto stream = hub.open_stream();
    hub.close();
    std::string out;
    EXPECT_FALSE(hub.next(*stream, out, 10s));
}

} // namespace
