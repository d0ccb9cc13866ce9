// The one instance of the process-wide set-up state.
#include "LibraryState.h"

namespace ovra {

LibraryState& libraryState()
{
    static LibraryState state;
    return state;
}

} // namespace ovra
