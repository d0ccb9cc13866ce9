/*
 * Cuts a byte stream into NAL units and undoes their escaping. splitNalUnits decodes the two
 * header bytes but leaves the payload escaped, so it must go through unescapeRbsp before any bit
 * parsing.
 */
#include "NalUnits.h"

namespace conformance {

namespace {

// Position of the next 00 00 01 at or after `from`, or the stream size.
size_t findStartCode(const std::vector<uint8_t>& s, size_t from)
{
    for (size_t i = from; i + 2 < s.size(); i++)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)
            return i;
    return s.size();
}

} // namespace

std::vector<NalUnit> splitNalUnits(const std::vector<uint8_t>& stream)
{
    std::vector<NalUnit> units;
    size_t start = findStartCode(stream, 0);
    while (start < stream.size())
    {
        size_t begin = start + 3;
        size_t next = findStartCode(stream, begin);
        size_t end = next;
        // The search matches only 00 00 01, so the extra zero of a 4-byte start code falls at the
        // end of the preceding range and is trimmed here.
        while (end > begin && stream[end - 1] == 0)
            end--;
        if (end - begin >= 2)
        {
            NalUnit nal;
            nal.type = (stream[begin] >> 1) & 0x3f;
            // The six-bit layer id straddles both header bytes. The header 40 01 gives type 32,
            // layer 0 and temporal id 1 - 1 = 0.
            nal.layerId = ((stream[begin] & 1) << 5) | (stream[begin + 1] >> 3);
            nal.temporalId = (stream[begin + 1] & 7) - 1;
            nal.payload.assign(stream.begin() + begin + 2, stream.begin() + end);
            units.push_back(std::move(nal));
        }
        start = next;
    }
    return units;
}

std::vector<uint8_t> unescapeRbsp(const std::vector<uint8_t>& escaped)
{
    std::vector<uint8_t> rbsp;
    rbsp.reserve(escaped.size());
    int zeros = 0;
    for (uint8_t b : escaped)
    {
        if (zeros >= 2 && b == 3)
        {
            // Counting restarts after a removed byte, so 00 00 03 00 00 03 becomes four zeros.
            zeros = 0;
            continue;
        }
        rbsp.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return rbsp;
}

bool isVcl(int nalType) { return nalType < 32; }
bool isIrap(int nalType) { return nalType >= 16 && nalType <= 23; }
bool isIdr(int nalType) { return nalType == NAL_IDR_W_RADL || nalType == NAL_IDR_N_LP; }

} // namespace conformance
