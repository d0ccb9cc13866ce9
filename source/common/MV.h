// A motion vector in quarter luma samples. Both components share one 32-bit word, so copies and
// comparisons are single word operations.
#ifndef OVRA_MV_H
#define OVRA_MV_H

#include <cstdint>
#include <cstring>

namespace ovra {

struct alignas(4) MV
{
    int16_t x = 0;
    int16_t y = 0;

    MV() = default;
    MV(int16_t xVal, int16_t yVal) : x(xVal), y(yVal) {}

    int32_t word() const
    {
        int32_t w;
        memcpy(&w, this, sizeof(w));
        return w;
    }

    bool operator==(const MV& other) const { return word() == other.word(); }
    bool operator!=(const MV& other) const { return word() != other.word(); }

    MV operator+(const MV& other) const { return MV((int16_t)(x + other.x), (int16_t)(y + other.y)); }
    MV operator-(const MV& other) const { return MV((int16_t)(x - other.x), (int16_t)(y - other.y)); }
};

static_assert(sizeof(MV) == 4, "a vector is one 32-bit word");

} // namespace ovra

#endif // OVRA_MV_H
