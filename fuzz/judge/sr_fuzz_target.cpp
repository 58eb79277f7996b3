// libFuzzer entry for veskar-judge's sigrok session reader (libzip) and the judging of what it
// reads (see capture_checks.h). Any broken promise aborts, so libFuzzer
// keeps the input as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "capture_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto broken = veskar::fuzz::capture_broken_promises(veskar::fuzz::CaptureReader::sigrok_session, {data, size});
    if (broken.empty())
        return 0;
    for (const std::string &promise : broken)
        std::fprintf(stderr, "capture input: %s\n", promise.c_str());
    std::abort();
}
