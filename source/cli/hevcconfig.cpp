// The hvcC record: the SPS fields it repeats, read from the stream, and its byte layout.
#include "hevcconfig.h"

using namespace ovra;

namespace {

// MSB-first reader over an unescaped payload; reading past the end sets the failure flag.
class BitReader
{
public:
    // Keeps a reference rather than a copy, so the vector must outlive the reader.
    BitReader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}

    // Shifts bits in from the top, so a count of 0 consumes nothing and returns 0. Counts above 64
    // lose the upper bits, which is harmless only when the result is discarded, as in skipping.
    // The failure flag is never cleared, so a caller may read many fields and test failed() once
    // at the end.
    uint64_t read(int count)
    {
        uint64_t value = 0;
        for (int i = 0; i < count; i++)
        {
            if (m_pos >= m_bytes.size() * 8)
            {
                m_failed = true;
                return 0;
            }
            // At position 10 this takes byte 1 shifted right by 5, the third bit from the top.
            value = value << 1 | ((m_bytes[m_pos >> 3] >> (7 - (m_pos & 7))) & 1);
            m_pos++;
        }
        return value;
    }

    // Exp-Golomb ue(v); codes longer than 32 bits are malformed here.
    uint32_t readUE()
    {
        // Counts the zeros before the first 1 bit, then reads as many bits after it. For 00101
        // there are two zeros and the suffix 01, giving 4 - 1 + 1 = 4. With 31 zeros the largest
        // result is 2^32 - 2, which still fits the return type.
        int leadingZeros = 0;
        while (!m_failed && !read(1))
            if (++leadingZeros > 31)
            {
                m_failed = true;
                return 0;
            }
        return (uint32_t)((1ull << leadingZeros) - 1 + read(leadingZeros));
    }

    bool failed() const { return m_failed; }

private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_pos = 0;
    bool   m_failed = false;
};

// Keeps the low 8 bits, so the wider writers can pass values without masking. They store the high
// byte first: 0x11223344 becomes 11 22 33 44.
void put8(std::vector<uint8_t>& out, uint64_t v) { out.push_back((uint8_t)v); }
void put16(std::vector<uint8_t>& out, uint64_t v) { put8(out, v >> 8); put8(out, v); }
void put32(std::vector<uint8_t>& out, uint64_t v) { put16(out, v >> 16); put16(out, v); }

} // namespace

// Drops the 3 that an encoder inserts after two zero bytes: 00 00 03 01 becomes 00 00 01. Field
// positions in the SPS count only the bytes left after this.
std::vector<uint8_t> ovra::unescapeNAL(const uint8_t* nal, size_t size)
{
    std::vector<uint8_t> out;
    out.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; i++)
    {
        if (zeros >= 2 && nal[i] == 3)
        {
            // Counting starts afresh after a dropped byte, so 00 00 03 00 00 03 yields four zeros.
            zeros = 0;
            continue;
        }
        zeros = nal[i] ? 0 : zeros + 1;
        out.push_back(nal[i]);
    }
    return out;
}

// Expects the unit without a start code, beginning at its two-byte header. Fields must be read in
// stream order, as each position depends on those before it. The summary is filled along the way,
// so its contents mean nothing when the result is false.
bool ovra::parseSPS(const uint8_t* nal, size_t size, SPSSummary& sps)
{
    const std::vector<uint8_t> rbsp = unescapeNAL(nal, size);
    BitReader bits(rbsp);
    bits.read(16); // NAL unit header
    bits.read(4);  // sps_video_parameter_set_id
    sps.maxSubLayersMinus1 = (int)bits.read(3);
    sps.temporalIdNesting = (int)bits.read(1);

    // profile_tier_level(1, sps_max_sub_layers_minus1)
    sps.profileSpace = (int)bits.read(2);
    sps.tierFlag = (int)bits.read(1);
    sps.profileIdc = (int)bits.read(5);
    sps.profileCompatibility = (uint32_t)bits.read(32);
    sps.constraintFlags = bits.read(48);
    sps.levelIdc = (int)bits.read(8);
    // The sub-layer count comes from 3 bits, so it is at most 7 and the indexes stay inside these
    // arrays.
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (int i = 0; i < sps.maxSubLayersMinus1; i++)
    {
        profilePresent[i] = bits.read(1);
        levelPresent[i] = bits.read(1);
    }
    // The flag pairs are padded to eight entries, but only when there are sub-layers: with a value
    // of 2, 12 bits are skipped.
    if (sps.maxSubLayersMinus1 > 0)
        bits.read(2 * (8 - sps.maxSubLayersMinus1));
    for (int i = 0; i < sps.maxSubLayersMinus1; i++)
        bits.read((profilePresent[i] ? 88 : 0) + (levelPresent[i] ? 8 : 0));

    bits.readUE(); // sps_seq_parameter_set_id
    sps.chromaFormatIdc = (int)bits.readUE();
    if (sps.chromaFormatIdc == 3)
        bits.read(1); // separate_colour_plane_flag
    const uint32_t width = bits.readUE();
    const uint32_t height = bits.readUE();
    uint32_t cropX = 0, cropY = 0;
    if (bits.read(1)) // conformance_window_flag
    {
        // Window offsets count chroma samples: 4:2:0 doubles both directions, 4:2:2 only the
        // horizontal one. A coded height of 1088 with a bottom offset of 4 in 4:2:0 gives 1088 - 8
        // = 1080.
        const uint32_t unitX = sps.chromaFormatIdc == 1 || sps.chromaFormatIdc == 2 ? 2 : 1;
        const uint32_t unitY = sps.chromaFormatIdc == 1 ? 2 : 1;
        cropX = unitX * bits.readUE();
        cropX += unitX * bits.readUE();
        cropY = unitY * bits.readUE();
        cropY += unitY * bits.readUE();
    }
    sps.bitDepthLumaMinus8 = (int)bits.readUE();
    sps.bitDepthChromaMinus8 = (int)bits.readUE();
    // Reads past the end returned zeros, so the flag is tested before the values are accepted. The
    // crop comparisons also refuse a width or height of 0.
    if (bits.failed() || sps.chromaFormatIdc > 3 || cropX >= width || cropY >= height || width > 65535 ||
        height > 65535 || sps.bitDepthLumaMinus8 > 7 || sps.bitDepthChromaMinus8 > 7)
        return false;
    sps.width = (int)(width - cropX);
    sps.height = (int)(height - cropY);
    return true;
}

// Writes the fixed fields first, then one array per parameter set type. The record declares
// four-byte NAL lengths (the stored value is the size minus one), so the samples it describes must
// use that prefix size.
std::vector<uint8_t> ovra::buildHEVCConfig(const SPSSummary& sps, const std::vector<ParameterSetNAL>& sets, bool complete)
{
    std::vector<uint8_t> out;
    put8(out, 1); // configurationVersion
    put8(out, sps.profileSpace << 6 | sps.tierFlag << 5 | sps.profileIdc);
    put32(out, sps.profileCompatibility);
    // The 48 constraint bits go out as the upper 16, then the lower 32.
    put16(out, sps.constraintFlags >> 32);
    put32(out, sps.constraintFlags);
    put8(out, sps.levelIdc);
    put16(out, 0xF000);       // min_spatial_segmentation_idc 0: no guarantee stated
    put8(out, 0xFC);          // parallelismType 0: unknown
    // Reserved bits above the value are set to 1: format 1 is stored as 0xFD, and below, a depth
    // of 10 bits as 0xFA.
    put8(out, 0xFC | sps.chromaFormatIdc);
    put8(out, 0xF8 | sps.bitDepthLumaMinus8);
    put8(out, 0xF8 | sps.bitDepthChromaMinus8);
    put16(out, 0);            // avgFrameRate: unspecified
    // constantFrameRate 0, numTemporalLayers, temporalIdNested, lengthSizeMinusOne 3
    put8(out, (sps.maxSubLayersMinus1 + 1) << 3 | sps.temporalIdNesting << 2 | 3);

    // VPS, SPS and PPS, in this order whatever the order of the sets; sets of other types are left
    // out.
    const int order[] = { 32, 33, 34 };
    // The number of arrays precedes them, so the types present are counted first.
    int arrays = 0;
    for (int type : order)
        for (const ParameterSetNAL& set : sets)
            if (set.type == type)
            {
                arrays++;
                break;
            }
    put8(out, arrays);
    for (int type : order)
    {
        int count = 0;
        for (const ParameterSetNAL& set : sets)
            count += set.type == type;
        if (!count)
            continue;
        // An SPS array gives 0xA1 when complete and 0x21 otherwise.
        put8(out, (complete ? 0x80 : 0) | type); // array_completeness
        put16(out, count);
        for (const ParameterSetNAL& set : sets)
            if (set.type == type)
            {
                // The length field has 16 bits, so a set may hold at most 65535 bytes.
                put16(out, set.bytes.size());
                out.insert(out.end(), set.bytes.begin(), set.bytes.end());
            }
    }
    return out;
}
