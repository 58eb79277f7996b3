// The host board's console is the process's standard output, byte for byte:
// the firmware already ends its lines with CR LF, so nothing is translated.
#include <cstdio>

#include "pico/stdlib.h"

extern "C" bool stdio_init_all(void)
{
    // Line-buffered so each report line shows as soon as the firmware ends
    // it, as it would on the serial console, even when stdout is a pipe.
    static const bool buffered = std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ) == 0;
    return buffered;
}
