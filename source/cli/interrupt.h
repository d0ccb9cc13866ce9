// The interrupt flag of the program: set by the first stop signal, read by the main loop and by
// the outputs, whose writes to a stalled reader give up once it is set.
#ifndef OVRA_CLI_INTERRUPT_H
#define OVRA_CLI_INTERRUPT_H

#include <csignal>

namespace ovra {

extern volatile sig_atomic_t g_interrupted;

} // namespace ovra

#endif // OVRA_CLI_INTERRUPT_H
