/*
 * Turns unescaped parameter sets, slice headers and SEI messages into small structs, reading each
 * only as far as the picture order count or hash check needs. Data flows through ids: a slice
 * header names a PPS, which names an SPS, so both must already be in the caller's maps when the
 * slice is parsed. The fields read from them decide which bits the slice header holds and how wide
 * its POC LSB is. The three bit-level parsers read in strict syntax order and test for overrun
 * after the last field, so a failed call may leave its output partly filled.
 */
#include "HeaderParser.h"

#include "BitReader.h"
#include "NalUnits.h"

namespace conformance {

namespace {

constexpr int kPictureHashPayload = 132;

// Always returns false, so that a parser can set the reason and leave in one statement.
bool fail(std::string& error, const std::string& reason)
{
    error = reason;
    return false;
}

// profile_tier_level(1, maxSubLayersMinus1): the general profile and its compatibility flags, the
// rest only for its length.
void readProfileTierLevel(BitReader& bits, int maxSubLayersMinus1, SpsInfo& sps)
{
    bits.skip(3); // general_profile_space, general_tier_flag
    sps.profileIdc = int(bits.u(5));
    // Bits are ORed in, so `sps` must arrive with this field zero. Flags 1 and 2 alone give 0x6.
    for (int j = 0; j < 32; j++)
        sps.profileCompatibility |= uint32_t(bits.flag()) << j;
    bits.skip(48 + 8); // constraint flags and general_level_idc
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (int i = 0; i < maxSubLayersMinus1; i++)
    {
        profilePresent[i] = bits.flag();
        levelPresent[i] = bits.flag();
    }
    // The presence flags are padded to eight pairs whenever there are sub-layers: with 2 of them,
    // 4 bits were read above and 12 are skipped here.
    if (maxSubLayersMinus1 > 0)
        bits.skip(2 * (8 - maxSubLayersMinus1));
    for (int i = 0; i < maxSubLayersMinus1; i++)
        bits.skip((profilePresent[i] ? 88 : 0) + (levelPresent[i] ? 8 : 0));
}

} // namespace

bool parseSps(const std::vector<uint8_t>& rbsp, SpsInfo& sps, std::string& error)
{
    BitReader bits(rbsp);
    bits.u(4); // sps_video_parameter_set_id
    int maxSubLayersMinus1 = int(bits.u(3));
    bits.u(1); // sps_temporal_id_nesting_flag
    // Three bits can hold 7, which the standard does not allow.
    if (maxSubLayersMinus1 > 6)
        return fail(error, "SPS: sps_max_sub_layers_minus1 " + std::to_string(maxSubLayersMinus1));
    readProfileTierLevel(bits, maxSubLayersMinus1, sps);
    sps.id = int(bits.ue());
    sps.chromaFormatIdc = int(bits.ue());
    // The flag is in the stream only for chroma format 3; the short circuit leaves the bit
    // position untouched for the others.
    sps.separateColourPlane = sps.chromaFormatIdc == 3 && bits.flag();
    sps.width = int(bits.ue());
    sps.height = int(bits.ue());
    if (bits.flag()) // conformance_window_flag
    {
        // Window offsets count chroma samples, so 4:2:0 doubles them both ways: a coded height of
        // 1088 with a bottom offset of 4 gives 1080.
        int unitX = sps.chromaFormatIdc == 1 || sps.chromaFormatIdc == 2 ? 2 : 1;
        int unitY = sps.chromaFormatIdc == 1 ? 2 : 1;
        int left = int(bits.ue()), right = int(bits.ue()), top = int(bits.ue()), bottom = int(bits.ue());
        sps.width -= unitX * (left + right);
        sps.height -= unitY * (top + bottom);
    }
    sps.bitDepthLuma = 8 + int(bits.ue());
    sps.bitDepthChroma = 8 + int(bits.ue());
    uint32_t log2MaxPocLsbMinus4 = bits.ue();
    if (bits.overrun())
        return fail(error, "SPS: truncated");
    // Compared while still unsigned, so a huge value cannot turn negative and pass. The limit
    // keeps the POC LSB within 16 bits.
    if (log2MaxPocLsbMinus4 > 12)
        return fail(error, "SPS: log2_max_pic_order_cnt_lsb_minus4 " + std::to_string(log2MaxPocLsbMinus4));
    sps.log2MaxPocLsb = int(log2MaxPocLsbMinus4) + 4;
    return true;
}

bool parsePps(const std::vector<uint8_t>& rbsp, PpsInfo& pps, std::string& error)
{
    BitReader bits(rbsp);
    pps.id = int(bits.ue());
    pps.spsId = int(bits.ue());
    pps.dependentSlicesEnabled = bits.flag();
    pps.outputFlagPresent = bits.flag();
    pps.numExtraSliceHeaderBits = int(bits.u(3));
    if (bits.overrun())
        return fail(error, "PPS: truncated");
    return true;
}

bool parseSliceHeader(const std::vector<uint8_t>& rbsp, int nalType, const std::map<int, PpsInfo>& ppsById,
                      const std::map<int, SpsInfo>& spsById, SliceHeaderInfo& slice, std::string& error)
{
    BitReader bits(rbsp);
    // Clears what an earlier slice left, so the early return below hands back defaults.
    slice = SliceHeaderInfo();
    slice.firstSliceSegmentInPic = bits.flag();
    if (!slice.firstSliceSegmentInPic)
        return true;
    if (isIrap(nalType))
        bits.flag(); // no_output_of_prior_pics_flag
    slice.ppsId = int(bits.ue());
    auto pps = ppsById.find(slice.ppsId);
    if (pps == ppsById.end())
        return fail(error, "slice refers to missing PPS " + std::to_string(slice.ppsId));
    auto sps = spsById.find(pps->second.spsId);
    if (sps == spsById.end())
        return fail(error, "PPS refers to missing SPS " + std::to_string(pps->second.spsId));

    // A picture's first segment is never dependent, so no dependent_slice_segment_flag here.
    bits.skip(size_t(pps->second.numExtraSliceHeaderBits));
    slice.sliceType = int(bits.ue());
    if (pps->second.outputFlagPresent)
        slice.picOutputFlag = bits.flag();
    if (sps->second.separateColourPlane)
        bits.u(2); // colour_plane_id
    // The width comes from the SPS: log2MaxPocLsb 8 means 8 bits here.
    if (!isIdr(nalType))
        slice.pocLsb = int(bits.u(sps->second.log2MaxPocLsb));
    if (bits.overrun())
        return fail(error, "slice header: truncated");
    if (slice.sliceType > 2)
        return fail(error, "slice header: slice_type " + std::to_string(slice.sliceType));
    return true;
}

bool parseSeiHashes(const std::vector<uint8_t>& rbsp, std::vector<PictureHashSei>& hashes, std::string& error)
{
    size_t pos = 0;
    // The bytes 0xFF 0x05 give 260; a run of 0xFF reaching the end of the data fails.
    auto readCoded = [&](uint32_t& value) { // 0xFF bytes add 255 each, the last byte ends it
        value = 0;
        while (pos < rbsp.size() && rbsp[pos] == 0xff)
        {
            value += 255;
            pos++;
        }
        if (pos >= rbsp.size())
            return false;
        value += rbsp[pos++];
        return true;
    };

    // The body runs at least once, so an empty RBSP fails as truncated.
    do
    {
        uint32_t type, size;
        if (!readCoded(type) || !readCoded(size))
            return fail(error, "SEI: truncated message header");
        if (pos + size > rbsp.size())
            return fail(error, "SEI: payload of " + std::to_string(size) + " bytes overruns the NAL unit");
        if (type == kPictureHashPayload)
        {
            // The size test comes first because an empty payload may end the data, leaving no byte
            // at `pos`.
            if (size < 1 || rbsp[pos] > 2)
                return fail(error, "SEI: bad decoded picture hash type");
            PictureHashSei sei;
            sei.type = HashType(rbsp[pos]);
            size_t digestBytes = sei.type == HashType::Md5 ? 16 : sei.type == HashType::Crc ? 2 : 4;
            // One type byte and three digests: 49 bytes for MD5, 7 for CRC, 13 for checksum. A
            // payload with a luma digest alone is refused.
            if (size != 1 + 3 * digestBytes)
                return fail(error, "SEI: " + std::string(hashName(sei.type)) + " hash payload of " +
                                       std::to_string(size) + " bytes");
            for (int plane = 0; plane < 3; plane++)
            {
                auto begin = rbsp.begin() + long(pos + 1 + plane * digestBytes);
                sei.planes[plane].assign(begin, begin + long(digestBytes));
            }
            // Appended without clearing the list, so hashes found before a later error stay in it.
            hashes.push_back(sei);
        }
        pos += size;
    } while (pos + 1 < rbsp.size()); // more_rbsp_data: more than the trailing byte is left

    // Payloads are whole bytes, so the trailing bits are exactly one byte, 0x80. The position test
    // guards the index when nothing is left.
    if (pos + 1 != rbsp.size() || rbsp[pos] != 0x80)
        return fail(error, "SEI: missing rbsp trailing bits");
    return true;
}

} // namespace conformance
