// Runs saved page-input fuzzer inputs through the same checks, without
// libFuzzer.
//
//   page-command-fuzz-replay INPUT_OR_FOLDER...
#include "page_checks.h"
#include "replay_inputs.h"

int main(int argc, char **argv)
{
    const veskar::fuzz::PageInputChecks checks;
    return veskar::fuzz::replay_inputs("page-command-fuzz-replay", argc, argv,
                                       [&checks](std::span<const std::uint8_t> input) {
                                           return checks.broken_promises(input);
                                       });
}
