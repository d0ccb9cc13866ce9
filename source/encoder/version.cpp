// The library's version line.
#include "ovra.h"
#include "ovra_commit.h"

// Joins string literals at compile time; two macro steps quote the API number's value.
#define OVRA_STRINGIFY(x) #x
#define OVRA_TO_STRING(x) OVRA_STRINGIFY(x)

extern "C" const char* ovra_version(void)
{
    return "ovra " OVRA_VERSION ", commit " OVRA_COMMIT ", API " OVRA_TO_STRING(OVRA_API_VERSION);
}
