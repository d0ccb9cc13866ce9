// Aligned allocation and the wall clock used by every part of the library.
#include "common.h"

#include <chrono>
#include <cstdlib>

extern "C" void* ovra_malloc(size_t size)
{
    // aligned_alloc needs a size that is a multiple of the alignment
    size_t rounded = (size + 31) & ~(size_t)31;
    return std::aligned_alloc(32, rounded ? rounded : 32);
}

extern "C" void ovra_free(void* ptr)
{
    std::free(ptr);
}

extern "C" int64_t ovra_mdate(void)
{
    using namespace std::chrono;
    // Millisecond resolution, expressed in microseconds.
    int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return ms * 1000;
}
