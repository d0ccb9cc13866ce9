#include "HrdTiming.h"
#include "OutputNALUnit.h"
#include "SEIWriter.h"
#include "TComSlice.h"

#include <algorithm>

namespace ovra {

void HrdTiming::addTimingUnit(const TComSlice& slice, double bufferFill, AccessUnit& prefix)
{
    const TComSPS& sps = *slice.m_sps;
    const TComHRD& hrd = sps.m_vui.m_hrd;
    if (!sps.m_vuiPresent || !sps.m_vui.m_timingInfoPresent || !hrd.m_present)
        return;
    const uint32_t index = m_decoded++;
    const uint64_t removalMask = hrd.m_removalDelayLength >= 32 ? 0xFFFFFFFFull : (1ull << hrd.m_removalDelayLength) - 1;
    const uint64_t outputMask = hrd.m_outputDelayLength >= 32 ? 0xFFFFFFFFull : (1ull << hrd.m_outputDelayLength) - 1;

    OutputNALUnit nal(NAL_UNIT_PREFIX_SEI);
    nal.m_temporalLayer = (uint32_t)slice.m_temporalId;
    SEIWriter writer;
    // Removal one clock tick per picture after the latest period's first picture; the first
    // picture of the stream leaves at its initial delay, whatever its own delay says.
    SEIPictureTiming timing;
    const uint32_t sincePeriod = index - m_periodStart;
    timing.m_auCpbRemovalDelayMinus1 = (uint32_t)((sincePeriod ? sincePeriod - 1 : 0) & removalMask);
    if (slice.getRapPicFlag())
    {
        // The buffer's content when the picture leaves, in 90 kHz ticks at the signalled rate
        // (at least one tick); the offset lets the later units arrive as early as a full buffer.
        SEIBufferingPeriod period;
        period.m_spsId = (uint32_t)sps.m_spsId;
        const double fullDelay = 90000.0 * hrd.cpbSize() / hrd.bitRate();
        const double delay = std::min(90000.0 * bufferFill / hrd.bitRate(), fullDelay);
        period.m_initialCpbRemovalDelay = (uint32_t)std::max(delay, 1.0);
        period.m_initialCpbRemovalOffset = (uint32_t)fullDelay - std::min((uint32_t)fullDelay, period.m_initialCpbRemovalDelay);
        writer.writeSEImessage(nal.m_payload, period, &sps);
        m_periodStart = index;
    }
    // Output in display order, as many pictures after decoding as the reordering can hold back.
    const int64_t reorder = sps.m_reorderPics[sps.m_subLayers - 1];
    const int64_t output = std::max<int64_t>((int64_t)slice.m_poc + reorder - (int64_t)index, 0);
    timing.m_picDpbOutputDelay = (uint32_t)((uint64_t)output & outputMask);
    writer.writeSEImessage(nal.m_payload, timing, &sps);
    writeRBSPTrailingBits(nal.m_payload);

    EscapedNALUnit unit;
    unit.m_nalUnitType = NAL_UNIT_PREFIX_SEI;
    write(unit.m_bytes, nal);
    prefix.push_back(std::move(unit));
}

} // namespace ovra
