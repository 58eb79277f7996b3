// libFuzzer entry: every input is a byte stream from a debugger, arriving in
// two reads (the first byte says where it splits), so that part of it may
// come in while the target runs, where 0x03 interrupts. Crashes, sanitizer
// reports and hangs are the findings; nothing a client sends may end the
// process. The first line also goes to the --gdb argument's parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "buffer_channel.h"
#include "fake_target.h"
#include "emulator/gdb/session.h"
#include "emulator/gdb/tcp_listener.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace veskar::emu::gdb;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    // A small limit so oversize packets are within the fuzzer's reach.
    constexpr std::size_t max_packet = 256;

    FakeTarget target;
    BufferChannel channel;
    const std::size_t split = input.empty() ? 0 : static_cast<unsigned char>(input[0]) % (input.size() + 1);
    channel.incoming.emplace_back(input.substr(0, split));
    channel.incoming.emplace_back(input.substr(split));
    channel.hang_up_when_empty = true;
    Session session(target, channel,
                    {max_packet, [](std::string_view command) -> std::optional<std::string> {
                         if (command == "time")
                             return "virtual time 0 s";
                         return std::nullopt;
                     },
                     {}, {}});
    session.serve();

    // The same bytes as a --gdb argument: parsed or refused, never more.
    if (const auto address = parse_listen_address(input.substr(0, input.find('\n'))))
        (void)address->host.size();
    return 0;
}
