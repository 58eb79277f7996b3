// One debugger's conversation with the target: acknowledgements, the
// commands gdb uses for an all-stop, single-thread bare-metal target, and the
// stop replies. Bytes in, bytes out through a Channel; the target does the
// work through DebugTarget.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/gdb/channel.h"
#include "emulator/debug/debug_target.h"
#include "emulator/gdb/packet.h"

namespace veskar::emu::gdb {

// Runs a "monitor" command the session does not know itself and returns
// the text to show the user, or nullopt when the command is unknown too.
using MonitorHandler = std::function<std::optional<std::string>(std::string_view command)>;

struct SessionOptions {
    // The longest packet accepted, announced to gdb as PacketSize.
    std::size_t max_packet = 4096;
    MonitorHandler monitor;
    // Called before each resume, e.g. to restart wall-clock pacing so a
    // paced run does not rush to catch up the time spent halted.
    std::function<void()> before_resume;
    // Polled while waiting for the debugger: true ends the session (the
    // host asked the emulator to stop).
    std::function<bool()> host_stop_requested;
    // A debugger that sends nothing for this long while the target is
    // halted waiting for it is taken to have gone (End::silent). Zero: it
    // may think for ever.
    std::chrono::milliseconds silence_limit{0};
};

// Longer than the other parts on purpose: the remote protocol is one
// conversation whose state (acknowledgement mode, the last packet for a
// resend, the stop being reported, breakpoints by kind) every command reads,
// so it stays in one class; encoding (packet.h, hex.h) and the target's work
// (DebugTarget) live elsewhere.
class Session {
public:
    enum class End {
        detached,     // "detach": the run goes on without a debugger
        killed,       // "kill": the emulator exits
        disconnected, // the connection went away; treated as a detach
        silent,       // nothing came past SessionOptions::silence_limit; treated as a detach
        exited,       // the target cannot run any further
        host_stopped, // the host asked to stop while the debugger was attached
    };

    Session(debug::DebugTarget &target, Channel &channel, SessionOptions options = {});

    // Serves the debugger until the session ends. However it ends, the
    // breakpoints and watchpoints it placed are gone from the target then.
    End serve();
    // Handles bytes as if they had arrived; returns when they are used up
    // (or the session has ended). For tests and fuzzing.
    void receive(std::string_view bytes);
    std::optional<End> end() const { return end_; }

private:
    struct BreakpointUse {
        bool software = false;
        bool hardware = false;
    };

    void handle(PacketEvent event);
    void handle_packet(std::string_view packet);
    void send_packet(std::string_view payload);
    void send_console(std::string_view text);

    std::string query(std::string_view packet);
    std::string read_registers();
    std::string write_registers(std::string_view hex);
    std::string read_register(std::string_view args);
    std::string write_register(std::string_view args);
    std::string read_memory(std::string_view args);
    std::string write_memory_hex(std::string_view args);
    std::string write_memory_binary(std::string_view args);
    std::string insert_point(std::string_view args, bool insert);
    std::string transfer(std::string_view args);
    std::string monitor(std::string_view hex_command);
    std::string resume_command(std::string_view packet);
    std::string vcont(std::string_view actions);
    std::string resume(debug::Resume how);
    std::string stop_reply(const debug::StopEvent &stop);

    bool debugger_interrupts();
    // Decodes `bytes` as bytes that arrived while the target ran: true when
    // one of them is an interrupt; packets wait in pending_.
    bool take_while_running(std::string_view bytes);
    void remove_points();

    struct Watchpoint {
        std::uint32_t address;
        std::uint32_t length;
        debug::WatchKind kind;
        bool operator==(const Watchpoint &) const = default;
    };

    debug::DebugTarget &target_;
    Channel &channel_;
    SessionOptions options_;
    PacketDecoder decoder_;
    bool no_ack_ = false;
    std::string last_packet_; // framed, for a client's '-'
    std::string last_stop_ = "S05";
    std::optional<End> end_;
    bool watch_step_due_ = false;
    std::map<std::uint32_t, BreakpointUse> breakpoints_;
    std::vector<Watchpoint> watchpoints_;
    // Packets that arrived while the target ran, handled once it stops.
    std::deque<PacketEvent> pending_;
    // What receive() has not fed to the decoder yet: bytes that came in the
    // same read as a packet that resumes the target arrived while it ran
    // (a Ctrl-C right behind a 'c' stops it).
    std::string_view unread_;
    std::chrono::steady_clock::time_point last_poll_{};
    std::chrono::steady_clock::time_point last_resumed_{};
};

} // namespace veskar::emu::gdb
