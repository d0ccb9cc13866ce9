// The fault point chosen by the environment and its passage counter.
#include "FaultPoint.h"

#ifdef OVRA_FAULT_POINTS
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace ovra {

namespace {

// Makes a named place throw std::bad_alloc on one chosen passage. The choice is read from the
// environment once, at the first call of faultPoint(), and calls with the matching name then
// advance one shared counter.
struct ChosenFault
{
    std::string name;
    long passage = 0; // 1-based; 0: none chosen
    std::atomic<long> passed{0};

    ChosenFault()
    {
        const char* setting = getenv("OVRA_FAULT_POINT");
        // The last colon separates the number, so a name may contain colons itself: "a::b:3" is
        // passage 3 of "a::b".
        const char* colon = setting ? strrchr(setting, ':') : nullptr;
        if (!colon)
            return;
        name.assign(setting, colon);
        // Text that is no number gives 0, which chooses no fault.
        passage = strtol(colon + 1, nullptr, 10);
    }
};

ChosenFault& chosenFault()
{
    static ChosenFault fault;
    return fault;
}

} // namespace

void faultPoint(const char* name)
{
    ChosenFault& fault = chosenFault();
    // The atomic increment gives each passage its own number, so just one thread throws; later
    // passages go through.
    if (fault.passage > 0 && fault.name == name && ++fault.passed == fault.passage)
        throw std::bad_alloc();
}

} // namespace ovra
#endif
