// The buffering-period and picture-timing SEI of a rate-capped stream: when each access unit may
// arrive in the decoder's buffer, when it leaves it and when its picture is output.
#ifndef OVRA_HRDTIMING_H
#define OVRA_HRDTIMING_H

#include "AccessUnit.h"

#include <cstdint>

namespace ovra {

class TComSlice;

class HrdTiming
{
public:
    // Appends the prefix SEI unit of the next access unit in decoding order: a buffering period
    // at a random-access picture, then the picture timing. `bufferFill` is what the buffer holds
    // (bits) when the picture's bits leave it. Nothing without an HRD in the slice's SPS.
    void addTimingUnit(const TComSlice& slice, double bufferFill, AccessUnit& prefix);

private:
    uint32_t m_decoded = 0;      // access units so far
    uint32_t m_periodStart = 0;  // decoding index of the latest buffering-period picture
};

} // namespace ovra

#endif // OVRA_HRDTIMING_H
