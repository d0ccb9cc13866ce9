// The definition of the interrupt flag, shared by the main loop and the outputs.
#include "interrupt.h"

volatile sig_atomic_t ovra::g_interrupted = 0;
