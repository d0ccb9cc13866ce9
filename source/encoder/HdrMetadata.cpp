/*
 * Packs the HDR settings into one prefix SEI unit: the requested messages share a single payload,
 * which is terminated, escaped and appended to the access unit.
 */
#include "HdrMetadata.h"
#include "OutputNALUnit.h"
#include "SEIWriter.h"

namespace ovra {

void writeHdrMetadata(const ovra_param_t& param, AccessUnit& accessUnit)
{
    // Without this exit a unit holding no message would still be appended.
    if (!param.masterDisplay && !param.contentLightLevel)
        return;
    OutputNALUnit nal(NAL_UNIT_PREFIX_SEI);
    SEIWriter writer;
    if (param.masterDisplay)
    {
        SEIMasteringDisplayColourVolume display;
        for (int c = 0; c < 3; c++)
            for (int axis = 0; axis < 2; axis++)
                display.m_primaries[c][axis] = (uint16_t)param.displayPrimaries[c][axis];
        display.m_whitePoint[0] = (uint16_t)param.whitePoint[0];
        display.m_whitePoint[1] = (uint16_t)param.whitePoint[1];
        display.m_maxLuminance = param.maxDisplayLuminance;
        display.m_minLuminance = param.minDisplayLuminance;
        writer.writeSEImessage(nal.m_payload, display, nullptr);
    }
    if (param.contentLightLevel)
    {
        SEIContentLightLevel light;
        light.m_maxContentLightLevel = (uint16_t)param.maxContentLightLevel;
        light.m_maxPicAverageLightLevel = (uint16_t)param.maxFrameAverageLightLevel;
        writer.writeSEImessage(nal.m_payload, light, nullptr);
    }
    // The trailing bits end the payload as a whole, so they come once, after the last message.
    writeRBSPTrailingBits(nal.m_payload);

    EscapedNALUnit unit;
    unit.m_nalUnitType = NAL_UNIT_PREFIX_SEI;
    write(unit.m_bytes, nal);
    // The unit goes at the end, so call this before the slices it must precede are added.
    accessUnit.push_back(std::move(unit));
}

} // namespace ovra
