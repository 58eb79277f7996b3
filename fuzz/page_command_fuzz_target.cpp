// libFuzzer entry for what the browser page's server takes from outside: a
// command body, a URL path and the Host and Origin headers, all from one
// input (see page_checks.h). Any broken promise aborts, so libFuzzer keeps
// the input as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "page_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The file tree is made once, on the first input, and removed at exit.
    static const veskar::fuzz::PageInputChecks checks;
    const auto broken = checks.broken_promises({data, size});
    if (broken.empty())
        return 0;
    for (const std::string &promise : broken)
        std::fprintf(stderr, "page input: %s\n", promise.c_str());
    std::abort();
}
