// The process-wide set-up every encoder shares: one lock over the tables, the primitive table and
// the CTU geometry, and the count of open encoders that keeps them alive.
#ifndef OVRA_COMMON_LIBRARYSTATE_H
#define OVRA_COMMON_LIBRARYSTATE_H

#include <mutex>

namespace ovra {

struct LibraryState
{
    std::recursive_mutex lock;               // held by every set-up, open, close and clean-up
    int                  openEncoders = 0;
    bool                 geometrySet = false; // the CTU geometry is fixed until the next clean-up
    bool                 stateTableBuilt = false;
    bool                 cleanupPending = false; // a clean-up asked for while encoders were open
};

LibraryState& libraryState();

} // namespace ovra

#endif // OVRA_COMMON_LIBRARYSTATE_H
