// libFuzzer entry: every input is a line waveform played to dht11_read; any
// broken promise aborts, so libFuzzer keeps the input as a crash.
#include <cstdio>
#include <cstdlib>

#include "read_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace veskar::fuzz;
    const Verdict verdict = check_input({data, size}, firmware_driver());
    if (verdict.violations.empty())
        return 0;
    for (const std::string &violation : verdict.violations)
        std::fprintf(stderr, "dht11_read: %s\n", violation.c_str());
    std::abort();
}
