// Conversion of samples between bit depths, shared by the encoder's picture input and the front
// end's readers and writers.
#ifndef OVRA_SAMPLEDEPTH_H
#define OVRA_SAMPLEDEPTH_H

#include <cstdint>

namespace ovra {

// A sample of `from` bits at `to` bits: shifted up, or down with rounding; a value above the
// range of `from` bits is clipped first.
inline int convertSampleDepth(int value, int from, int to)
{
    const int top = (1 << from) - 1;
    const int v = value > top ? top : value;
    if (to >= from)
        return v << (to - from);
    const int shift = from - to;
    const int down = (v + (1 << (shift - 1))) >> shift;
    return down > (1 << to) - 1 ? (1 << to) - 1 : down;
}

// Sample x of a row of `depth`-bit samples: a byte at 8 bits, a little-endian 16-bit word above.
inline int readSample(const uint8_t* row, int x, int depth)
{
    return depth > 8 ? row[2 * x] | (row[2 * x + 1] << 8) : row[x];
}

// Writes sample x of such a row.
inline void writeSample(uint8_t* row, int x, int depth, int value)
{
    if (depth > 8)
    {
        row[2 * x] = (uint8_t)value;
        row[2 * x + 1] = (uint8_t)(value >> 8);
    }
    else
        row[x] = (uint8_t)value;
}

} // namespace ovra

#endif // OVRA_SAMPLEDEPTH_H
