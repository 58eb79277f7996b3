// --gdb's argument: a port on the loopback address unless a host is named.
#include <gtest/gtest.h>

#include "emulator/gdb/tcp_listener.h"

namespace {

using veskar::emu::gdb::parse_listen_address;

struct AddressCase {
    const char *text;
    bool valid;
    const char *host = "";
    unsigned port = 0;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const AddressCase &e, std::ostream *out) { *out << e.text; }

class ListenAddressText : public testing::TestWithParam<AddressCase> {};

TEST_P(ListenAddressText, ParsesOrRefuses)
{
    const auto address = parse_listen_address(GetParam().text);
    ASSERT_EQ(address.has_value(), GetParam().valid) << GetParam().text;
    if (address) {
        EXPECT_EQ(address->host, GetParam().host);
        EXPECT_EQ(address->port, GetParam().port);
    }
}

INSTANTIATE_TEST_SUITE_P(GdbListen, ListenAddressText,
                         testing::Values(AddressCase{"3333", true, "127.0.0.1", 3333},
                                         AddressCase{"0", true, "127.0.0.1", 0},
                                         AddressCase{"0.0.0.0:1234", true, "0.0.0.0", 1234},
                                         AddressCase{"localhost:65535", true, "localhost", 65535},
                                         AddressCase{"[::1]:5000", true, "::1", 5000},
                                         AddressCase{"65536", false}, AddressCase{":3333", false},
                                         AddressCase{"host:", false}, AddressCase{"", false},
                                         AddressCase{"33x", false}, AddressCase{"-1", false},
                                         AddressCase{"[]:1", false}));

} // namespace
