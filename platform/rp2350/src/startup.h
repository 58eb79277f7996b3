// Entry points the vector table names.
#ifndef VESKAR_RP2350_SRC_STARTUP_H
#define VESKAR_RP2350_SRC_STARTUP_H

__attribute__((noreturn)) void reset_handler(void);

#endif
