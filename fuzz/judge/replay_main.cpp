// Runs saved inputs of the judge's two fuzz targets through the same checks,
// without libFuzzer.
//
//   judge-fuzz-replay INPUT_OR_FOLDER...   (zip archives go to the session reader)

#include "capture_checks.h"
#include "replay_inputs.h"
#include "sr_reader.h"

int main(int argc, char **argv)
{
    return veskar::fuzz::replay_inputs("judge-fuzz-replay", argc, argv, [](std::span<const std::uint8_t> input) {
        // Sessions are zip archives; anything else goes to the VCD reader.
        const auto reader = veskar::judge::looks_like_zip(input) ? veskar::fuzz::CaptureReader::sigrok_session
                                                                 : veskar::fuzz::CaptureReader::vcd;
        return veskar::fuzz::capture_broken_promises(reader, input);
    });
}
