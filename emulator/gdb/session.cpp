#include "emulator/gdb/session.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "emulator/gdb/hex.h"
#include "emulator/gdb/memory_map_xml.h"
#include "emulator/gdb/target_description.h"

namespace veskar::emu::gdb {

namespace {

using namespace std::chrono_literals;

// Error replies carry an errno-style number; gdb shows it but acts only on
// the 'E'.
constexpr std::string_view bad_request = "E01";
constexpr std::string_view memory_fault = "E0e"; // EFAULT
constexpr std::string_view no_resource = "E1c";  // ENOSPC: the target holds no more points

// The POSIX signal numbers gdb expects in stop replies.
constexpr unsigned sigint = 2;
constexpr unsigned sigtrap = 5;
constexpr unsigned sigsegv = 11;

// The one thread gdb sees.
constexpr std::string_view thread_id = "1";

// How long serve() waits for bytes before looking at the host again.
constexpr auto idle_wait = 100ms;
// While the target runs, the connection is looked at no more often than
// this, so the check costs the run nothing worth measuring.
constexpr auto run_poll_interval = 1ms;
// Packets queued while the target runs; a client in all-stop mode sends
// none, so more than this is noise.
constexpr std::size_t max_pending = 16;
// Console text goes out in O packets of at most this many characters.
constexpr std::size_t console_chunk = 256;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Splits "a<sep>b" at the first separator; nullopt when there is none.
std::optional<std::pair<std::string_view, std::string_view>> split(std::string_view text, char separator)
{
    const auto at = text.find(separator);
    if (at == std::string_view::npos)
        return std::nullopt;
    return std::pair{text.substr(0, at), text.substr(at + 1)};
}

struct AddressLength {
    std::uint32_t address;
    std::uint32_t length;
};

// "addr,length" in hex, the shape of m, M, X and qXfer's offsets.
std::optional<AddressLength> parse_address_length(std::string_view text)
{
    const auto parts = split(text, ',');
    if (!parts)
        return std::nullopt;
    const auto address = parse_hex_number(parts->first);
    const auto length = parse_hex_number(parts->second);
    if (!address || !length)
        return std::nullopt;
    return AddressLength{*address, *length};
}

bool range_wraps(AddressLength range) { return range.length > 0 && range.address + (range.length - 1) < range.address; }

std::string signal_reply(unsigned signal, std::string_view extra = {})
{
    std::string reply = "T";
    reply += hex_digit(signal >> 4);
    reply += hex_digit(signal);
    reply += extra;
    return reply;
}

std::string hex_number(std::uint32_t value)
{
    char text[12];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

constexpr std::string_view monitor_help =
    "monitor commands:\n"
    "  reset    back to the boot ROM's hand-over (then \"maintenance flush register-cache\")\n"
    "  help     this list\n";

} // namespace

Session::Session(debug::DebugTarget &target, Channel &channel, SessionOptions options)
    : target_(target), channel_(channel), options_(std::move(options)), decoder_(options_.max_packet)
{
}

Session::End Session::serve()
{
    auto last_heard = std::chrono::steady_clock::now();
    while (!end_) {
        if (options_.host_stop_requested && options_.host_stop_requested()) {
            end_ = End::host_stopped;
            break;
        }
        const auto bytes = channel_.receive(idle_wait);
        if (!bytes) {
            end_ = End::disconnected;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!bytes->empty()) {
            last_heard = now;
        } else if (options_.silence_limit.count() > 0 && now - last_heard >= options_.silence_limit) {
            end_ = End::silent;
            break;
        }
        receive(*bytes);
        // Time spent running the target is not the debugger's silence.
        last_heard = std::max(last_heard, last_resumed_);
    }
    remove_points();
    return *end_;
}

// What gdb does before it detaches, done for a debugger that left without.
void Session::remove_points()
{
    for (const auto &[address, use] : breakpoints_)
        target_.remove_breakpoint(address);
    breakpoints_.clear();
    for (const Watchpoint &w : watchpoints_)
        target_.remove_watchpoint(w.address, w.length, w.kind);
    watchpoints_.clear();
}

void Session::receive(std::string_view bytes)
{
    unread_ = bytes;
    while (!unread_.empty() && !end_) {
        const char byte = unread_.front();
        unread_.remove_prefix(1);
        if (auto event = decoder_.feed(byte))
            handle(std::move(*event));
        while (!pending_.empty() && !end_) {
            PacketEvent event = std::move(pending_.front());
            pending_.pop_front();
            handle(std::move(event));
        }
    }
    unread_ = {};
}

void Session::handle(PacketEvent event)
{
    using Kind = PacketEvent::Kind;
    switch (event.kind) {
    case Kind::ack:
    case Kind::interrupt: // the target is halted already
        return;
    case Kind::nak:
        if (!no_ack_ && !last_packet_.empty())
            channel_.send(last_packet_);
        return;
    case Kind::bad_checksum:
        if (!no_ack_)
            channel_.send("-");
        return;
    case Kind::oversize:
    case Kind::malformed:
        if (!no_ack_)
            channel_.send("+");
        send_packet(bad_request);
        return;
    case Kind::packet:
        // A debugger that has closed its end reads no answers: of what it
        // sent before, only its leaving counts.
        if (channel_.closing() && event.payload != "D" && event.payload != "k" && !starts_with(event.payload, "vKill"))
            return;
        if (!no_ack_)
            channel_.send("+");
        handle_packet(event.payload);
        return;
    }
}

void Session::send_packet(std::string_view payload)
{
    last_packet_ = frame_packet(payload);
    channel_.send(last_packet_);
}

void Session::send_console(std::string_view text)
{
    for (std::size_t at = 0; at < text.size(); at += console_chunk)
        send_packet("O" + to_hex(text.substr(at, console_chunk)));
}

// One dispatch on the packet's first letter: gdb's command set read as a
// single list, each case a line or two handing over to its own member.
void Session::handle_packet(std::string_view packet)
{
    if (packet.empty()) {
        send_packet("");
        return;
    }
    const std::string_view args = packet.substr(1);
    switch (packet[0]) {
    case '?':
        send_packet(last_stop_);
        return;
    case 'g':
        send_packet(read_registers());
        return;
    case 'G':
        send_packet(write_registers(args));
        return;
    case 'p':
        send_packet(read_register(args));
        return;
    case 'P':
        send_packet(write_register(args));
        return;
    case 'm':
        send_packet(read_memory(args));
        return;
    case 'M':
        send_packet(write_memory_hex(args));
        return;
    case 'X':
        send_packet(write_memory_binary(args));
        return;
    case 'Z':
    case 'z':
        send_packet(insert_point(args, packet[0] == 'Z'));
        return;
    case 'c':
    case 'C':
    case 's':
    case 'S': {
        const std::string reply = resume_command(packet);
        if (!reply.empty())
            send_packet(reply);
        return;
    }
    case 'H':
    case 'T':
        send_packet("OK");
        return;
    case 'D':
        send_packet("OK");
        end_ = End::detached;
        return;
    case 'k':
        // gdb expects no reply; it closes the connection itself.
        end_ = End::killed;
        return;
    case 'q':
    case 'Q':
        if (packet == "QStartNoAckMode") {
            // The OK still travels under acknowledgement; only later packets do not.
            send_packet("OK");
            no_ack_ = true;
            last_packet_.clear();
            return;
        }
        send_packet(query(packet));
        return;
    case 'v':
        if (packet == "vCont?") {
            send_packet("vCont;c;C;s;S");
        } else if (starts_with(packet, "vCont;")) {
            const std::string reply = vcont(packet.substr(6));
            if (!reply.empty())
                send_packet(reply);
        } else if (starts_with(packet, "vKill")) {
            send_packet("OK");
            end_ = End::killed;
        } else {
            send_packet("");
        }
        return;
    default:
        send_packet("");
        return;
    }
}

std::string Session::query(std::string_view packet)
{
    if (starts_with(packet, "qSupported")) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx", options_.max_packet);
        return std::string("PacketSize=") + size +
               ";qXfer:features:read+;qXfer:memory-map:read+;swbreak+;hwbreak+;QStartNoAckMode+;vContSupported+";
    }
    if (starts_with(packet, "qXfer:"))
        return transfer(packet.substr(6));
    if (starts_with(packet, "qRcmd,"))
        return monitor(packet.substr(6));
    if (packet == "qAttached" || starts_with(packet, "qAttached:"))
        return "1"; // the emulator was running before gdb came: quitting gdb detaches
    if (packet == "qC")
        return "QC" + std::string(thread_id);
    if (packet == "qfThreadInfo")
        return "m" + std::string(thread_id);
    if (packet == "qsThreadInfo")
        return "l";
    if (starts_with(packet, "qSymbol"))
        return "OK";
    return {};
}

namespace {

// A d register is its two s registers, the lower-numbered in the low half.
debug::Reg upper_half(debug::Reg first) { return static_cast<debug::Reg>(static_cast<unsigned>(first) + 1); }

std::uint64_t read_slot(debug::DebugTarget &target, const RegisterSlot &slot)
{
    std::uint64_t value = target.read_register(slot.first);
    if (slot.bytes == 8)
        value |= std::uint64_t{target.read_register(upper_half(slot.first))} << 32;
    return value;
}

void write_slot(debug::DebugTarget &target, const RegisterSlot &slot, std::uint64_t value)
{
    target.write_register(slot.first, static_cast<std::uint32_t>(value));
    if (slot.bytes == 8)
        target.write_register(upper_half(slot.first), static_cast<std::uint32_t>(value >> 32));
}

} // namespace

std::string Session::read_registers()
{
    std::string out;
    for (const RegisterSlot &slot : register_slots())
        out += le_hex(read_slot(target_, slot), slot.bytes);
    return out;
}

std::string Session::write_registers(std::string_view hex)
{
    std::vector<std::uint64_t> values;
    std::size_t at = 0;
    for (const RegisterSlot &slot : register_slots()) {
        const auto value = parse_le_hex(hex.substr(at, 2 * slot.bytes), slot.bytes);
        if (!value)
            return std::string(bad_request);
        values.push_back(*value);
        at += 2 * slot.bytes;
    }
    if (at != hex.size())
        return std::string(bad_request);
    for (std::size_t i = 0; i < values.size(); ++i)
        write_slot(target_, register_slots()[i], values[i]);
    return "OK";
}

std::string Session::read_register(std::string_view args)
{
    const auto number = parse_hex_number(args);
    if (!number || *number >= register_slots().size())
        return std::string(bad_request);
    const RegisterSlot &slot = register_slots()[*number];
    return le_hex(read_slot(target_, slot), slot.bytes);
}

std::string Session::write_register(std::string_view args)
{
    const auto parts = split(args, '=');
    if (!parts)
        return std::string(bad_request);
    const auto number = parse_hex_number(parts->first);
    if (!number || *number >= register_slots().size())
        return std::string(bad_request);
    const RegisterSlot &slot = register_slots()[*number];
    const auto value = parse_le_hex(parts->second, slot.bytes);
    if (!value)
        return std::string(bad_request);
    write_slot(target_, slot, *value);
    return "OK";
}

std::string Session::read_memory(std::string_view args)
{
    auto range = parse_address_length(args);
    if (!range || range->length == 0 || range_wraps(*range))
        return std::string(bad_request);
    // A shorter answer is allowed; gdb asks again for the rest.
    range->length = std::min<std::uint32_t>(range->length, static_cast<std::uint32_t>(options_.max_packet / 2));
    std::vector<std::uint8_t> bytes(range->length);
    if (!target_.read_memory(range->address, bytes))
        return std::string(memory_fault);
    return to_hex(bytes);
}

std::string Session::write_memory_hex(std::string_view args)
{
    const auto parts = split(args, ':');
    if (!parts)
        return std::string(bad_request);
    const auto range = parse_address_length(parts->first);
    const auto bytes = bytes_from_hex(parts->second);
    if (!range || !bytes || bytes->size() != range->length || range_wraps(*range))
        return std::string(bad_request);
    if (bytes->empty())
        return "OK";
    return target_.write_memory(range->address, *bytes) ? "OK" : std::string(memory_fault);
}

std::string Session::write_memory_binary(std::string_view args)
{
    const auto parts = split(args, ':');
    if (!parts)
        return std::string(bad_request);
    const auto range = parse_address_length(parts->first);
    if (!range || parts->second.size() != range->length || range_wraps(*range))
        return std::string(bad_request);
    if (range->length == 0) // gdb's probe for X support
        return "OK";
    const std::vector<std::uint8_t> bytes(parts->second.begin(), parts->second.end());
    return target_.write_memory(range->address, bytes) ? "OK" : std::string(memory_fault);
}

std::string Session::insert_point(std::string_view args, bool insert)
{
    // "type,addr,kind[;cond...]": conditions and commands are not offered
    // in qSupported, so gdb evaluates them itself.
    const auto fields = split(args.substr(0, args.find(';')), ',');
    if (!fields || fields->first.size() != 1)
        return std::string(bad_request);
    const auto point = parse_address_length(fields->second);
    if (!point)
        return std::string(bad_request);
    const char type = fields->first[0];
    if (type == '0' || type == '1') {
        BreakpointUse &use = breakpoints_[point->address];
        bool &flag = type == '0' ? use.software : use.hardware;
        const bool placed = use.software || use.hardware;
        if (insert && !flag) {
            if (!placed && !target_.add_breakpoint(point->address)) {
                breakpoints_.erase(point->address);
                return std::string(no_resource);
            }
            flag = true;
        } else if (!insert && flag) {
            flag = false;
            if (!use.software && !use.hardware) {
                target_.remove_breakpoint(point->address);
                breakpoints_.erase(point->address);
            }
        } else if (!placed) {
            breakpoints_.erase(point->address);
        }
        return "OK";
    }
    if (type < '2' || type > '4')
        return {}; // not supported: gdb falls back on its own means
    if (point->length == 0 || range_wraps(*point))
        return std::string(bad_request);
    const debug::WatchKind kind = type == '2' ? debug::WatchKind::write : type == '3' ? debug::WatchKind::read : debug::WatchKind::access;
    const Watchpoint watch{point->address, point->length, kind};
    if (insert) {
        if (!target_.add_watchpoint(point->address, point->length, kind))
            return std::string(no_resource);
        if (std::find(watchpoints_.begin(), watchpoints_.end(), watch) == watchpoints_.end())
            watchpoints_.push_back(watch);
        return "OK";
    }
    target_.remove_watchpoint(point->address, point->length, kind);
    std::erase(watchpoints_, watch);
    return "OK";
}

std::string Session::transfer(std::string_view args)
{
    // "object:read:annex:offset,length"
    const auto object = split(args, ':');
    if (!object)
        return {};
    const auto operation = split(object->second, ':');
    if (!operation || operation->first != "read")
        return {};
    const auto annex = split(operation->second, ':');
    if (!annex)
        return std::string(bad_request);
    std::string document;
    if (object->first == "features" && annex->first == "target.xml")
        document = target_xml();
    else if (object->first == "memory-map" && annex->first.empty())
        document = memory_map_xml(target_.memory_map());
    else if (object->first == "features" || object->first == "memory-map")
        return std::string(bad_request);
    else
        return {};
    const auto window = parse_address_length(annex->second);
    if (!window)
        return std::string(bad_request);
    if (window->address >= document.size())
        return "l";
    const std::size_t length = std::min<std::size_t>(window->length, options_.max_packet / 2);
    const std::string_view part = std::string_view(document).substr(window->address, length);
    return (window->address + part.size() < document.size() ? "m" : "l") + std::string(part);
}

std::string Session::monitor(std::string_view hex_command)
{
    const auto raw = bytes_from_hex(hex_command);
    if (!raw)
        return std::string(bad_request);
    const std::string text(raw->begin(), raw->end());
    const std::string_view command = trim(text);
    std::string output;
    if (command == "help") {
        output = monitor_help;
        if (options_.monitor) {
            if (auto more = options_.monitor("help"))
                output += *more;
        }
    } else if (command == "reset") {
        target_.reset();
        output = "reset: the core is at the image's first instruction\n";
    } else if (auto answer = options_.monitor ? options_.monitor(command) : std::nullopt) {
        output = *answer;
        if (!output.empty() && output.back() != '\n')
            output += '\n';
    } else {
        output = "unknown monitor command \"" + std::string(command) + "\"; \"monitor help\" lists them\n";
    }
    send_console(output);
    return "OK";
}

std::string Session::resume_command(std::string_view packet)
{
    // "c[addr]", "s[addr]", "Csig[;addr]", "Ssig[;addr]": signals cannot be
    // delivered to a bare-metal core and are dropped.
    std::string_view address = packet.substr(1);
    if (packet[0] == 'C' || packet[0] == 'S') {
        const auto at = address.find(';');
        if (!parse_hex_number(address.substr(0, at)))
            return std::string(bad_request);
        address = at == std::string_view::npos ? std::string_view{} : address.substr(at + 1);
    }
    if (!address.empty()) {
        const auto pc = parse_hex_number(address);
        if (!pc)
            return std::string(bad_request);
        target_.write_register(debug::Reg::pc, *pc);
    }
    return resume(packet[0] == 's' || packet[0] == 'S' ? debug::Resume::step : debug::Resume::run);
}

std::string Session::vcont(std::string_view actions)
{
    // "action[:thread];action[:thread]...": with one thread the first action
    // that names it, or names no thread, applies.
    while (!actions.empty()) {
        const auto end = actions.find(';');
        std::string_view action = actions.substr(0, end);
        actions = end == std::string_view::npos ? std::string_view{} : actions.substr(end + 1);
        const auto thread_at = action.find(':');
        if (thread_at != std::string_view::npos) {
            const std::string_view thread = action.substr(thread_at + 1);
            if (thread != thread_id && thread != "-1" && thread != "0" && thread != "p1.1" && thread != "p1.-1")
                continue;
            action = action.substr(0, thread_at);
        }
        if (action.empty())
            return std::string(bad_request);
        switch (action[0]) {
        case 'c':
        case 'C':
            return resume(debug::Resume::run);
        case 's':
        case 'S':
            return resume(debug::Resume::step);
        default:
            return std::string(bad_request);
        }
    }
    return std::string(bad_request);
}

std::string Session::resume(debug::Resume how)
{
    // The target stops after the access that hit a watchpoint, but gdb on
    // ARM takes the stop to be before it and steps over the access itself
    // before it looks at the watched value: that step has happened already.
    const bool access_done = watch_step_due_;
    watch_step_due_ = false;
    if (access_done && how == debug::Resume::step)
        return last_stop_ = signal_reply(sigtrap);
    if (options_.before_resume)
        options_.before_resume();
    last_poll_ = {};
    const debug::StopEvent stop = target_.resume(how, [this] { return debugger_interrupts(); });
    last_resumed_ = std::chrono::steady_clock::now();
    if (end_ == End::disconnected)
        return {};
    last_stop_ = stop_reply(stop);
    watch_step_due_ = stop.kind == debug::StopEvent::Kind::watchpoint;
    if (stop.kind == debug::StopEvent::Kind::exited)
        end_ = End::exited;
    return last_stop_;
}

std::string Session::stop_reply(const debug::StopEvent &stop)
{
    using Kind = debug::StopEvent::Kind;
    switch (stop.kind) {
    case Kind::breakpoint: {
        const auto use = breakpoints_.find(target_.read_register(debug::Reg::pc));
        if (use == breakpoints_.end())
            return signal_reply(sigtrap);
        return signal_reply(sigtrap, use->second.software ? "swbreak:;" : "hwbreak:;");
    }
    case Kind::watchpoint: {
        const std::string_view name = stop.watch_kind == debug::WatchKind::write  ? "watch:"
                                      : stop.watch_kind == debug::WatchKind::read ? "rwatch:"
                                                                           : "awatch:";
        return signal_reply(sigtrap, std::string(name) + hex_number(stop.watch_address) + ";");
    }
    case Kind::step:
        return signal_reply(sigtrap);
    case Kind::interrupted:
        return signal_reply(sigint);
    case Kind::fault:
        send_console(stop.message.empty() ? "the core faulted\n" : stop.message + "\n");
        return signal_reply(sigsegv);
    case Kind::exited: {
        if (!stop.message.empty())
            send_console(stop.message + "\n");
        std::string reply = "W";
        reply += hex_digit(stop.exit_status >> 4);
        reply += hex_digit(stop.exit_status);
        return reply;
    }
    }
    return signal_reply(sigtrap);
}

bool Session::debugger_interrupts()
{
    // The rest of the read that held the resuming packet came first.
    if (!unread_.empty() && take_while_running(std::exchange(unread_, {})))
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_poll_ < run_poll_interval)
        return false;
    last_poll_ = now;
    const auto bytes = channel_.receive(0ms);
    if (!bytes) {
        end_ = End::disconnected;
        return true;
    }
    return take_while_running(*bytes);
}

bool Session::take_while_running(std::string_view bytes)
{
    bool interrupt = false;
    for (const char byte : bytes) {
        auto event = decoder_.feed(byte);
        if (!event)
            continue;
        if (event->kind == PacketEvent::Kind::interrupt)
            interrupt = true;
        else if (event->kind != PacketEvent::Kind::ack && pending_.size() < max_pending)
            pending_.push_back(std::move(*event));
    }
    return interrupt;
}

} // namespace veskar::emu::gdb
