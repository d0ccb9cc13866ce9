// The QP of every CU read back from the encoder's own stream: each slice's data parsed by the
// reference slice-data parser (cu_qp_delta with the QP prediction across quantisation groups and
// CTUs) and held unit by unit against the QPs the encoder's CU records hold, for adaptive
// quantisation, propagation and the rate-factor mode, with P and B pictures.
#include "BitReader.h"
#include "DPB.h"
#include "HeaderParser.h"
#include "SliceDataReference.h"
#include "TComPic.h"
#include "TComRom.h"
#include "encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

using namespace ovra;

namespace {

// Three CTUs of 64 by two: quantisation groups of 32 meet CTU edges inside and across rows.
const int WIDTH = 192;
const int HEIGHT = 128;

// The encoder top's picture lists, reached without changing its interface.
struct TopAccess : TEncTop
{
    static std::list<TComPic*>& freeList(TEncTop& top) { return top.*(&TopAccess::m_freeList); }
    static DPB& dpb(TEncTop& top) { return *(top.*(&TopAccess::m_dpb)); }
};

// Flat grey on the left, fine noise of growing amplitude to the right, and a textured square that
// moves over a static textured background: blocks differ in energy and in how far they are reused.
ovra_picture_t* makePicture(std::vector<uint8_t>& samples, ovra_picture_t& picture, int n)
{
    samples.resize(WIDTH * HEIGHT * 3 / 2);
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++)
        {
            uint32_t h = (uint32_t)x * 73856093u ^ (uint32_t)y * 19349663u;
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            const int noise = (int)((h >> 16) % 61) - 30;
            int v = x < 48 ? 120 : 128 + noise * (x - 48) / 144 + (int)(20 * std::sin(y * 0.3));
            const int sx = x - 2 * n - 96, sy = y - n - 40;
            if (sx >= 0 && sx < 40 && sy >= 0 && sy < 40)
                v = 60 + ((sx * 7 + sy * 13) & 63) + (sx ^ sy) % 9;
            samples[y * WIDTH + x] = (uint8_t)std::min(std::max(v, 0), 255);
        }
    for (size_t i = WIDTH * HEIGHT; i < samples.size(); i++)
        samples[i] = (uint8_t)(128 + i % 5);
    picture.planes[0] = samples.data();
    picture.planes[1] = samples.data() + WIDTH * HEIGHT;
    picture.planes[2] = samples.data() + WIDTH * HEIGHT * 5 / 4;
    picture.stride[0] = WIDTH;
    picture.stride[1] = picture.stride[2] = WIDTH / 2;
    picture.bitDepth = 8;
    picture.poc = 0;
    return &picture;
}

// A NAL unit's payload after its two header bytes, without emulation prevention bytes; `escaped`
// (when given) receives for each byte kept its index in the payload as sent.
std::vector<uint8_t> rbsp(const ovra_nal_t& nal, int& nalType, std::vector<size_t>* escaped = nullptr)
{
    int start = 0;
    while (nal.payload[start] == 0)
        start++;
    start++;  // the 1 of the start code
    nalType = nal.payload[start] >> 1;
    // A 3 after two zeros of the escaped bytes is dropped, and the count of zeros starts again.
    std::vector<uint8_t> bytes;
    int zeros = 0;
    for (int i = start + 2; i < nal.sizeBytes; i++)
    {
        const uint8_t b = nal.payload[i];
        if (b == 3 && zeros >= 2)
        {
            zeros = 0;
            continue;
        }
        zeros = b ? 0 : zeros + 1;
        bytes.push_back(b);
        if (escaped)
            escaped->push_back((size_t)(i - start - 2));
    }
    return bytes;
}

// QPs per 4x4 unit of the picture, in raster order.
typedef std::vector<int> UnitQps;

UnitQps encoderQps(TComPic& pic)
{
    UnitQps qps((WIDTH / 4) * (HEIGHT / 4));
    const int ctusPerRow = (WIDTH + 63) / 64;
    for (int uy = 0; uy < HEIGHT / 4; uy++)
        for (int ux = 0; ux < WIDTH / 4; ux++)
        {
            const TComDataCU* ctu = pic.getCU((uint32_t)((uy / 16) * ctusPerRow + ux / 16));
            qps[uy * (WIDTH / 4) + ux] = ctu->m_qps[g_rasterToZscan[(uy % 16) * 16 + ux % 16]];
        }
    return qps;
}

struct ParsedPicture
{
    int sliceType;
    int sliceQp;
    UnitQps qps;
};

// `escaped`: each byte's index in the NAL payload as sent, which the entry points count in.
ParsedPicture parseSlice(const std::vector<uint8_t>& bytes, const std::vector<size_t>& escaped, int nalType, Fields& sps,
                         Fields& pps)
{
    BitReader header(bytes);
    Fields slice = parseSliceHeader(header, nalType, sps, pps);
    const size_t dataStart = header.position() / 8;
    const std::vector<uint8_t> data(bytes.begin() + (long)dataStart, bytes.end());
    // First byte of each substream after the first, in `data`.
    std::vector<size_t> substreams;
    size_t sent = escaped[dataStart];
    for (int i = 0; i < slice["num_entry_point_offsets"]; i++)
    {
        sent += (size_t)slice[at("entry_point_offset_minus1", i)] + 1;
        substreams.push_back((size_t)(std::lower_bound(escaped.begin(), escaped.end(), sent) - escaped.begin()) - dataStart);
    }
    const bool wavefront = pps["entropy_coding_sync_enabled_flag"] != 0;

    sliceref::Settings s;
    const int sliceType = (int)slice["slice_type"];
    s.sliceType = (SliceType)sliceType;
    s.cabacInitFlag = slice["cabac_init_flag"] != 0;
    s.qp = 26 + (int)pps["init_qp_minus26"] + (int)slice["slice_qp_delta"];
    s.picWidth = (int)sps["pic_width_in_luma_samples"];
    s.picHeight = (int)sps["pic_height_in_luma_samples"];
    s.log2MinCbSize = (int)sps["log2_min_luma_coding_block_size_minus3"] + 3;
    s.log2CtbSize = s.log2MinCbSize + (int)sps["log2_diff_max_min_luma_coding_block_size"];
    s.log2MinTbSize = (int)sps["log2_min_luma_transform_block_size_minus2"] + 2;
    s.log2MaxTbSize = s.log2MinTbSize + (int)sps["log2_diff_max_min_luma_transform_block_size"];
    s.maxTransformHierarchyDepthIntra = (int)sps["max_transform_hierarchy_depth_intra"];
    s.maxTransformHierarchyDepthInter = (int)sps["max_transform_hierarchy_depth_inter"];
    s.ampEnabled = sps["amp_enabled_flag"] != 0;
    s.transquantBypassEnabled = pps["transquant_bypass_enabled_flag"] != 0;
    s.transformSkipEnabled = pps["transform_skip_enabled_flag"] != 0;
    s.signDataHidingEnabled = pps["sign_data_hiding_enabled_flag"] != 0;
    s.mvdL1Zero = slice["mvd_l1_zero_flag"] != 0;
    s.maxNumMergeCand = 5 - (int)slice["five_minus_max_num_merge_cand"];
    s.numRefIdxActive[0] = (int)slice["num_ref_idx_l0_active_minus1"] + 1;
    s.numRefIdxActive[1] = (int)slice["num_ref_idx_l1_active_minus1"] + 1;
    s.saoLuma = slice["slice_sao_luma_flag"] != 0;
    s.saoChroma = slice["slice_sao_chroma_flag"] != 0;
    s.cuQpDeltaEnabled = pps["cu_qp_delta_enabled_flag"] != 0;
    s.diffCuQpDeltaDepth = (int)pps["diff_cu_qp_delta_depth"];

    sliceref::Parser parser(data, s);
    const int ctbSize = 1 << s.log2CtbSize;
    const int ctusPerRow = (s.picWidth + ctbSize - 1) / ctbSize;
    const int ctus = ctusPerRow * ((s.picHeight + ctbSize - 1) / ctbSize);
    EXPECT_EQ((int)substreams.size(), wavefront ? ctus / ctusPerRow - 1 : 0);
    std::vector<std::vector<cabacref::Context>> synced;  // after the second CTU of the row above
    for (int addr = 0; addr < ctus; addr++)
    {
        const int x = addr % ctusPerRow, row = addr / ctusPerRow;
        if (wavefront && row && !x)
        {
            if (row > (int)substreams.size())
                break;
            parser.startSubstream(substreams[row - 1], ctusPerRow > 1 ? synced : decltype(synced)());
        }
        if (s.saoLuma || s.saoChroma)
            parser.sao(x, row);
        parser.codingTreeUnit(addr);
        if (wavefront && x == 1)
            synced = parser.saveContexts();
        EXPECT_EQ(parser.decodeTerminate(), addr + 1 == ctus ? 1 : 0) << "end_of_slice_segment_flag after CTU " << addr;
        if (wavefront && x == ctusPerRow - 1 && addr + 1 < ctus)
        {
            EXPECT_EQ(parser.decodeTerminate(), 1) << "end_of_subset_one_bit after CTU " << addr;
        }
    }
    ParsedPicture parsed{ sliceType, s.qp, UnitQps((s.picWidth / 4) * (s.picHeight / 4)) };
    for (int uy = 0; uy < s.picHeight / 4; uy++)
        for (int ux = 0; ux < s.picWidth / 4; ux++)
            parsed.qps[uy * (s.picWidth / 4) + ux] = parser.unit(ux, uy).qp;
    return parsed;
}

struct ReadBackCase
{
    const char* name;
    int aqMode;
    int cuTree;
    double crf;  // 0: constant QP
    int bframes;
    int pyramid;
    int wavefront;  // a substream per CTU row, each row's QP prediction starting from the slice QP
};

class CuQpReadBack : public ::testing::TestWithParam<ReadBackCase>
{
};

TEST_P(CuQpReadBack, EveryCuQpOfTheStreamIsTheEncodersChoice)
{
    const ReadBackCase& c = GetParam();
    ovra_param_t param;
    ovra_param_default(&param);
    param.sourceWidth = WIDTH;
    param.sourceHeight = HEIGHT;
    param.frameRate = 30;
    param.logLevel = OVRA_LOG_NONE;
    param.frameNumThreads = 2;
    param.poolThreads = 2;
    param.enableWavefront = c.wavefront;
    param.lookaheadLength = 8;
    param.keyframeMax = 250;
    param.pictureHash = 0;
    param.qp = 30;
    param.aqMode = c.aqMode;
    param.aqStrength = 1.5;
    param.cuTree = c.cuTree;
    param.bframes = c.bframes;
    param.bPyramid = c.pyramid;
    if (c.crf > 0)
    {
        param.rcMode = 2;
        param.rfConstant = c.crf;
    }
    ovra_t* encoder = ovra_encoder_open(&param);
    ASSERT_NE(encoder, nullptr);

    ovra_nal_t* nals;
    int count;
    ASSERT_EQ(ovra_encoder_headers(encoder, &nals, &count), 0);
    Fields sps, pps;
    for (int i = 0; i < count; i++)
    {
        int type;
        BitReader r(rbsp(nals[i], type));
        if (type == NAL_UNIT_SPS)
            sps = parseSPS(r);
        else if (type == NAL_UNIT_PPS)
            pps = parsePPS(r);
    }
    ASSERT_EQ(pps["cu_qp_delta_enabled_flag"], 1);

    const int pictures = 9;
    std::vector<uint8_t> samples;
    ovra_picture_t input;
    std::set<int> sliceTypes, pocs;
    int picturesWithCuQps = 0;
    for (int call = 0;; call++)
    {
        ovra_picture_t out;
        const int completed =
            ovra_encoder_encode(encoder, &nals, &count, call < pictures ? makePicture(samples, input, call) : nullptr, &out);
        ASSERT_GE(completed, 0);
        if (!completed)
        {
            if (call >= pictures)
                break;
            continue;
        }
        // The finished picture keeps its coding data until the next call, in the reference set or
        // on the free list.
        TComPic* finished = nullptr;
        for (std::list<TComPic*>* list : { &TopAccess::freeList(*encoder), &TopAccess::dpb(*encoder).m_pictures })
            for (TComPic* p : *list)
                if (p->hasCodingData() && p->getPicYuvRec()->getLumaAddr() == out.planes[0])
                    finished = p;
        ASSERT_NE(finished, nullptr) << "POC " << out.poc;
        const UnitQps expected = encoderQps(*finished);

        int slices = 0;
        for (int i = 0; i < count; i++)
        {
            int type;
            std::vector<size_t> escaped;
            const std::vector<uint8_t> bytes = rbsp(nals[i], type, &escaped);
            if (type > NAL_UNIT_CODED_SLICE_CRA)
                continue;
            slices++;
            const ParsedPicture parsed = parseSlice(bytes, escaped, type, sps, pps);
            if (HasFailure())
                break;
            ASSERT_EQ(parsed.sliceQp, out.qp) << "POC " << out.poc;
            sliceTypes.insert(parsed.sliceType);
            for (size_t u = 0; u < expected.size(); u++)
                ASSERT_EQ(parsed.qps[u], expected[u]) << "POC " << out.poc << " unit " << u % (WIDTH / 4) << ","
                                                      << u / (WIDTH / 4);
            picturesWithCuQps += std::set<int>(expected.begin(), expected.end()).size() > 1;
        }
        ASSERT_EQ(slices, 1) << "POC " << out.poc;
        pocs.insert(out.poc);
    }
    ovra_encoder_close(encoder, nullptr);

    EXPECT_EQ((int)pocs.size(), pictures);
    // The case shows something only where CUs of one picture took different QPs.
    EXPECT_GE(picturesWithCuQps, pictures / 2);
    EXPECT_TRUE(sliceTypes.count(c.bframes ? SLICE_B : SLICE_P));
}

const ReadBackCase kReadBackCases[] = {
    { "aq1_p", 1, 0, 0, 0, 0, 0 },
    { "aq1_p_wpp", 1, 0, 0, 0, 0, 1 },
    { "aq2_b", 2, 0, 0, 3, 0, 0 },
    { "cutree_p_wpp", 0, 1, 0, 0, 0, 1 },
    { "cutree_pyramid", 0, 1, 0, 4, 1, 0 },
    { "crf_aq2_cutree_b_wpp", 2, 1, 27.5, 3, 0, 1 },
    { "crf_aq1_p", 1, 0, 31, 0, 0, 0 },
};

INSTANTIATE_TEST_SUITE_P(Modes, CuQpReadBack, ::testing::ValuesIn(kReadBackCases),
                         [](const ::testing::TestParamInfo<ReadBackCase>& p) { return std::string(p.param.name); });

} // namespace
