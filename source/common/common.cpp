// Aligned allocation and the wall clock used by every part of the library.
#include "common.h"

#include <chrono>
#include <cstdio>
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

void ovra::writeLog(int maxLevel, int level, const char* fmt, va_list args)
{
    if (level > maxLevel)
        return;
    const char* word;
    switch (level)
    {
    case OVRA_LOG_ERROR:   word = "error"; break;
    case OVRA_LOG_WARNING: word = "warning"; break;
    case OVRA_LOG_INFO:    word = "info"; break;
    case OVRA_LOG_DEBUG:   word = "debug"; break;
    default:               word = "unknown"; break;
    }
    fprintf(stderr, "ovra [%s]: ", word);
    vfprintf(stderr, fmt, args);
}

extern "C" void ovra_log(const ovra_param_t* param, int level, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    ovra::writeLog(param ? param->logLevel : OVRA_LOG_INFO, level, fmt, args);
    va_end(args);
}
