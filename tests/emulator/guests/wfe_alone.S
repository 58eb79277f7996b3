@ Sleeps with nothing armed to wake it.
#include "entry.inc"
    wfe
    bkpt #0
