// Encodes one intra picture on a single thread the way one CTU row's tools do: every CTU
// through the mode decision (counting coders), then the final coding of all CTUs into one
// CABAC substream, framed with parameter sets as an Annex B stream. Pictures decided after it
// as P or B slices predict from the pictures coded before them.
#ifndef OVRA_TESTS_INTRAPICTURECODER_H
#define OVRA_TESTS_INTRAPICTURECODER_H

#include "OutputNALUnit.h"
#include "ParameterSets.h"
#include "TComPic.h"
#include "TComRdCost.h"
#include "TComTrQuant.h"
#include "TEncBinCABAC.h"
#include "TEncBinCABACCounter.h"
#include "TEncCavlc.h"
#include "TEncCu.h"
#include "TEncEntropy.h"
#include "TEncSbac.h"
#include "TEncTop.h"
#include "primitives.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ovra_test {

// Options for one coder. The constructor copies them into ovra_param_t, except qpDeltaDepth, which
// it writes straight into the PPS; ctu also drives the global geometry.
struct IntraSettings
{
    int ctu = 32;
    int qp = 32;
    int tskip = 0;
    int tskipFast = 0;
    int signHide = 1;
    int constrainedIntra = 0;
    int tuIntraDepth = 1;
    int rdPenalty = 0;
    int rdo = 1;
    int cbQpOffset = 0;
    int crQpOffset = 0;
    int qpDeltaDepth = -1;  // cu_qp_delta enabled with this quantization-group depth; -1 off
    int rdoq = 1;
    int rdoqts = 1;
    // Decisions of the P and B pictures.
    int rect = 1;
    int amp = 1;
    int earlySkip = 0;
    int fastCbf = 0;
};

static const std::string kClip = std::string(OVRA_CLIP_DIR) + "/foreman_qcif_176x144_30fps_30f.y4m";

// A 4:2:0 picture with luma from `luma(x, y)` and grey chroma.
inline std::vector<uint8_t> makePicture(int width, int height, const std::function<int(int, int)>& luma)
{
    // The cast comes first so the product is computed in size_t. The factor 3/2 covers luma plus
    // two quarter-size chroma planes: 176x144 gives 38016 bytes. Only luma is written below, so
    // chroma keeps the fill value 128.
    std::vector<uint8_t> yuv((size_t)width * height * 3 / 2, 128);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            yuv[(size_t)y * width + x] = (uint8_t)std::max(0, std::min(255, luma(x, y)));
    return yuv;
}

// The first picture of a YUV4MPEG2 file: width, height and planar 4:2:0 samples.
inline bool readFirstY4mPicture(const std::string& path, int& width, int& height, std::vector<uint8_t>& yuv)
{
    std::ifstream file(path, std::ios::binary);
    std::string header;
    if (!std::getline(file, header) || header.rfind("YUV4MPEG2", 0) != 0)
        return false;
    std::istringstream fields(header);
    std::string field;
    // Zeroed so that a header without a W or H field is caught by the size check below.
    width = height = 0;
    while (fields >> field)
    {
        if (field[0] == 'W')
            width = std::stoi(field.substr(1));
        else if (field[0] == 'H')
            height = std::stoi(field.substr(1));
    }
    std::string frame;
    // The sizes are tested before the frame line is consumed. Only the start of that line is
    // compared, since a frame header may carry parameters after the word.
    if (width <= 0 || height <= 0 || !std::getline(file, frame) || frame.rfind("FRAME", 0) != 0)
        return false;
    yuv.resize((size_t)width * height * 3 / 2);
    // A short read sets the stream's fail state, so a truncated picture returns false although yuv
    // already has its full size. The sample layout is not read from the header; 8-bit 4:2:0 is a
    // precondition.
    return (bool)file.read((char*)yuv.data(), (std::streamsize)yuv.size());
}

// The process-wide geometry of a CTU size, as the parameter set-up derives it.
inline void setIntraGeometry(uint32_t ctu)
{
    using namespace ovra;
    // Counts the halvings from the CTU down to 4x4 units: 32 gives 3, because 4 << 3 is 32.
    uint32_t depth = 0;
    while ((4u << depth) < ctu)
        depth++;
    // These are globals, and addPicture reads them again for later pictures. Creating a coder with
    // another CTU size therefore changes the geometry under a coder that already exists.
    g_maxCUWidth = g_maxCUHeight = ctu;
    g_maxCUDepth = depth;
    // One level lies between the smallest CU and the 4x4 units, so a 32x32 CTU with depth 3 splits
    // twice, down to 8x8.
    g_addCUDepth = 1;
    g_bitDepth = 8;
    uint32_t* cursor = g_zscanToRaster;
    initZscanToRaster((int)depth + 1, 1, 0, cursor);
    initRasterToZscan(ctu, ctu, depth + 1);
    initRasterToPelXY(ctu, ctu, depth + 1);
}

// Construct, check ok(), call encode() for the picture the constructor added, then decideInter()
// for each further picture. encode() works on the latest picture and writes an IDR slice, so it
// belongs before the first decideInter(). The slices hold pointers to m_sps and m_pps, so the
// object must stay at one address.
class IntraPictureCoder
{
public:
    IntraPictureCoder(const IntraSettings& s, int width, int height) : m_width(width), m_height(height)
    {
        using namespace ovra;
        // Defaults go in first, so options that IntraSettings does not name keep the encoder's own
        // values.
        ovra_param_default(&m_top.m_param);
        ovra_param_t& p = m_top.m_param;
        p.logLevel = OVRA_LOG_NONE;
        p.sourceWidth = width;
        p.sourceHeight = height;
        p.maxCUSize = s.ctu;
        p.qp = s.qp;
        p.tskip = s.tskip;
        p.tskipFast = s.tskipFast;
        p.signHide = s.signHide;
        p.constrainedIntra = s.constrainedIntra;
        p.quadtreeTUMaxDepthIntra = s.tuIntraDepth;
        p.rdPenalty = s.rdPenalty;
        p.rdo = s.rdo;
        p.rdoq = s.rdoq;
        p.rdoqts = s.rdoqts;
        p.cbQpOffset = s.cbQpOffset;
        p.crQpOffset = s.crQpOffset;
        p.rect = s.rect;
        p.amp = s.amp;
        p.earlySkip = s.earlySkip;
        p.fastCbf = s.fastCbf;
        // Both loop filters stay off because decide() takes the reconstruction right after the
        // mode decision, with no filter pass in between.
        p.loopFilter = 0;
        p.sao = 0;
        // encode() writes all CTUs into a single substream, which does not fit wavefront coding
        // with its substream per row.
        p.enableWavefront = 0;
        ovra_setup_primitives(&p, -1);
        setIntraGeometry((uint32_t)s.ctu);

        // The depths are read from the globals, so this has to follow setIntraGeometry().
        SequenceConfig config;
        config.levelIdc = 93;
        config.maxCUDepth = g_maxCUDepth;
        config.addCUDepth = g_addCUDepth;
        initSPS(m_sps, p, config);
        initPPS(m_pps, p, config, &m_sps);
        initVPS(m_vps, m_sps);
        // Applied after initPPS() so that these values are the ones that stand. With a CTU of 32
        // and depth 1, the quantization group is 32 >> 1 = 16 samples wide.
        if (s.qpDeltaDepth >= 0)
        {
            m_pps.m_cuQpDeltaEnabled = true;
            m_pps.m_dqpDepth = (uint32_t)s.qpDeltaDepth;
            m_pps.m_dqpMinSize = (uint32_t)s.ctu >> s.qpDeltaDepth;
        }

        // Needs the geometry and the parameter sets, since the picture is allocated by the former
        // and its slice points at the latter.
        m_ok = addPicture(SLICE_I);

        // The row's tools, bound as a CTU row binds them.
        m_trQuant.init(g_maxCUWidth >> 1, p.rdoq != 0, p.rdoqts != 0);
        m_trQuant.setFlatScalingList();
        for (uint32_t d = 0; d <= g_maxCUDepth; d++)
            for (int i = 0; i < CI_NUM; i++)
            {
                // Each slot has its own bin counter, so saved coder states do not disturb each
                // other's counts, while all of them share one bit counter as output.
                m_slots[d][i].init(&m_slotBins[d][i]);
                m_slots[d][i].setBitstream(&m_bitCounter);
            }
        m_goOn.init(&m_goOnBin);
        m_goOn.setBitstream(&m_bitCounter);
        // The && chain stops at the first failure: without a picture the search is not
        // initialised, and without a search the CU coder is not allocated. The caller learns of it
        // through ok().
        m_ok = m_ok && m_search.init(&m_top, &m_rdCost, &m_trQuant, &m_entropy, m_slots, &m_goOn);
        m_ok = m_ok && m_cu.create(g_maxCUDepth, g_maxCUWidth);
        m_cu.init(&m_top, &m_search);
        // The weights depend on the QP and the PPS offsets, which stay the same for all pictures
        // of this coder, so setting them once is enough.
        m_rdCost.setCbDistortionWeight(chromaWeight(s.qp, m_pps.m_cbQpOffset));
        m_rdCost.setCrDistortionWeight(chromaWeight(s.qp, m_pps.m_crQpOffset));
        setLambda(true);
    }

    // Covers the construction only. A failure in decideInter() is reported by its return value and
    // leaves this unchanged.
    bool ok() const { return m_ok; }
    // The latest picture.
    ovra::TComPic& pic() { return *m_pics.back(); }
    ovra::TComSPS& sps() { return m_sps; }
    ovra::TComRdCost& rdCost() { return m_rdCost; }
    ovra::TEncSearch& search() { return m_search; }

    // The slice's initial coder state in the depth-0 current-best slot, the working coder
    // installed for counting: the state in which the row starts a CTU.
    void startSearch()
    {
        using namespace ovra;
        TComSlice* slice = pic().getSlice();
        // The real coder serves here as the source of the initial contexts. HEVC derives those
        // from slice type and QP, so the slice is set before the reset.
        m_realSbac.init(&m_realBin);
        m_realSbac.setSlice(slice);
        m_realSbac.setBitstream(&m_substream);
        m_realSbac.resetEntropy();
        m_slots[0][CI_CURR_BEST].load(&m_realSbac);
        m_entropy.setEntropyCoder(&m_goOn, slice);
        m_entropy.setBitstream(&m_bitCounter);
    }

    // Weight 2^((luma QP - chroma QP) / 3): equal QPs give 1, a chroma QP three lower gives 2, so
    // finer quantized chroma counts for more.
    static double chromaWeight(int qp, int offset)
    {
        // The index is held to 0..57 before the table lookup: QP 51 with offset 12 would be 63 and
        // becomes 57.
        int idx = std::max(0, std::min(57, qp + offset));
        return std::pow(2.0, (qp - ovra::g_chromaScale[idx]) / 3.0);
    }

    // Decides and codes the intra picture (planar 4:2:0 bytes); returns the Annex B stream.
    std::vector<uint8_t> encode(const std::vector<uint8_t>& yuv)
    {
        using namespace ovra;
        // The search keeps the lambda set last, and decideInter() leaves the inter one there.
        setLambda(true);
        decide(yuv);
        TComSlice* slice = pic().getSlice();

        // Final coding into one substream.
        m_substream.clear();
        // The counting passes of decide() ran on the slot coders. This coder restarts from the
        // initial contexts, as a decoder does; startSearch() has already given it the slice and
        // the substream.
        m_realSbac.resetEntropy();
        m_entropy.setEntropyCoder(&m_realSbac, slice);
        m_entropy.setBitstream(&m_substream);
        // Same call as the counting pass, with the decisions now stored in the CTU records; what
        // differs is the coder behind m_entropy.
        for (uint32_t addr = 0; addr < pic().getNumCUsInFrame(); addr++)
            m_cu.encodeCU(pic().getCU(addr));
        // The order is fixed by the standard: a terminating bin of 1, the flush of the arithmetic
        // coder, then the stop bit and zero bits up to the byte boundary. A raw bit written before
        // the flush would land inside the CABAC data.
        m_entropy.encodeTerminatingBit(1);
        m_entropy.encodeSliceFinish();
        m_substream.write(1, 1);
        m_substream.writeAlignZero();

        std::vector<uint8_t> stream;
        // An SPS refers to its VPS and a PPS to its SPS, so they go out in this order. Only the
        // first unit of the stream is marked as first.
        appendHeader(stream, NAL_UNIT_VPS, [&](TEncCavlc& c) { c.codeVPS(&m_vps); }, true);
        appendHeader(stream, NAL_UNIT_SPS, [&](TEncCavlc& c) { c.codeSPS(&m_sps); }, false);
        appendHeader(stream, NAL_UNIT_PPS, [&](TEncCavlc& c) { c.codePPS(&m_pps); }, false);

        OutputNALUnit sliceNal(NAL_UNIT_CODED_SLICE_IDR_W_RADL);
        TEncCavlc cavlc;
        cavlc.setBitstream(&sliceNal.m_payload);
        cavlc.setSlice(slice);
        cavlc.codeSliceHeader(slice);
        cavlc.codeTilesWPPEntryPoint(slice);
        // Slice data starts on a byte boundary, so the header is aligned before the substream is
        // appended. The substream already carries its own stop bit, which is why no trailing bits
        // follow here as they do in appendHeader().
        sliceNal.m_payload.writeByteAlignment();
        sliceNal.m_payload.addSubstream(m_substream);
        writeStartCode(stream, sliceNal.m_unitType, false);
        write(stream, sliceNal);
        return stream;
    }

    // Decides a new picture as a P or B slice (no stream). List 0 holds the pictures coded
    // before it, the latest first; list 1 of a B slice the same pictures, the earliest first.
    bool decideInter(const std::vector<uint8_t>& yuv, ovra::SliceType type)
    {
        using namespace ovra;
        // Taken before addPicture() so that the new picture is not counted among its own
        // references.
        const int refCount = std::min((int)m_pics.size(), (int)MAX_NUM_REF);
        for (int i = 0; i < refCount; i++)
            xFinishReference(*m_pics[m_pics.size() - 1 - (size_t)i]);
        if (!addPicture(type))
            return false;
        TComSlice* slice = pic().getSlice();
        // The new picture is now last, so the latest reference sits two below the size.
        const size_t latestRef = m_pics.size() - 2;
        for (int list = 0; list < (type == SLICE_B ? 2 : 1); list++)
        {
            slice->m_numRefIdx[list] = refCount;
            for (int i = 0; i < refCount; i++)
            {
                // With five earlier pictures and refCount 3, latestRef is 4: list 0 takes indices
                // 4, 3, 2 and list 1 takes 2, 3, 4. Both lists hold the same pictures in opposite
                // order.
                TComPic* ref = m_pics[list == 0 ? latestRef - (size_t)i : latestRef + 1 - (size_t)refCount + (size_t)i].get();
                slice->m_refPicList[list][i] = ref;
                slice->m_refPocList[list][i] = ref->getPOC();
                slice->m_mref[list][i] = ref->getPicYuvRec()->generateMotionReference(nullptr);
                if (!slice->m_mref[list][i])
                    return false;
            }
        }
        // Follows from the reversed order: with three references, entry 0 of list 1 is entry 2 of
        // list 0. The loop has work only when list 1 is in use.
        for (int i = 0; i < slice->m_numRefIdx[1]; i++)
            slice->m_list1IdxToList0Idx[i] = refCount - 1 - i;
        slice->resetWpScaling();
        slice->initWpScaling();
        // The references are complete, so the search may reach down to the last CTU row.
        m_search.setRefRowLimit((int)pic().getPicSym()->m_ctuRows);
        setLambda(false);
        decide(yuv);
        return true;
    }

    // The reconstructed picture, planar 4:2:0 without padding.
    const std::vector<uint8_t>& recon() const { return m_recon; }

    // The buffer must hold width * height * 3 / 2 bytes in the order Y, Cb, Cr; its size is not
    // checked. For 176x144, Cb starts at byte 25344 and Cr at 31680.
    void loadSource(const std::vector<uint8_t>& yuv)
    {
        ovra_picture_t picture = {};
        const size_t lumaBytes = (size_t)m_width * m_height;
        picture.planes[0] = const_cast<uint8_t*>(yuv.data());
        picture.planes[1] = picture.planes[0] + lumaBytes;
        picture.planes[2] = picture.planes[1] + lumaBytes / 4;
        picture.stride[0] = m_width;
        picture.stride[1] = picture.stride[2] = m_width / 2;
        picture.bitDepth = 8;
        pic().getPicYuvOrg()->copyFromPicture(picture, m_width, m_height);
    }

private:
    // A new latest picture with its slice set up as the frame encoder leaves it.
    bool addPicture(ovra::SliceType type)
    {
        using namespace ovra;
        TComCropWindow window;
        // Appended before create() because pic() means the last entry. If create() fails the entry
        // stays, so pic() still has a picture to return.
        m_pics.emplace_back(new TComPic);
        if (!pic().create(m_width, m_height, (int)g_maxCUWidth, (int)g_maxCUHeight, (int)g_maxCUDepth, window, window, 0))
            return false;
        TComSlice* slice = pic().getSlice();
        slice->m_sps = &m_sps;
        slice->m_pps = &m_pps;
        // The fields below are set after this call so that its defaults do not replace them.
        slice->initSlice();
        slice->m_sliceType = type;
        slice->m_nalUnitType = type == SLICE_I ? NAL_UNIT_CODED_SLICE_IDR_W_RADL : NAL_UNIT_CODED_SLICE_TRAIL_R;
        // The POC is the index in m_pics, so coding order and output order are the same.
        slice->m_poc = (int)m_pics.size() - 1;
        slice->m_sliceQp = m_top.m_param.qp;
        slice->m_mergeCandCount = (uint32_t)m_top.m_param.maxNumMergeCand;
        slice->m_deblockingOverride = true;
        slice->m_deblockingDisabled = true;
        // The end address counts 4x4 units, not CTUs: 30 CTUs at depth 3 have 64 units each, which
        // gives 1920.
        slice->m_sliceEndCuAddr = pic().getNumCUsInFrame() << (2 * g_maxCUDepth);
        return true;
    }

    // Slice lambda as the frame encoder derives it for an I slice, or for the P pictures of
    // its default GOP at the same QP.
    void setLambda(bool intra)
    {
        const int qp = m_top.m_param.qp;
        // At QP 32 the power is 2^(20/3), about 101.6, so lambda is about 57.9 for intra and 47.0
        // for inter pictures.
        const double lambda = (intra ? 0.57 : 0.4624) * std::pow(2.0, (qp - 12) / 3.0);
        m_search.setQPLambda(qp, lambda, lambda / chromaWeight(qp, m_pps.m_crQpOffset));
    }

    // Mode decision, CTU by CTU, with contexts advanced by a counting final pass.
    void decide(const std::vector<uint8_t>& yuv)
    {
        using namespace ovra;
        loadSource(yuv);
        TComSlice* slice = pic().getSlice();
        startSearch();
        for (uint32_t addr = 0; addr < pic().getNumCUsInFrame(); addr++)
        {
            TComDataCU* ctu = pic().getCU(addr);
            ctu->initCU(&pic(), addr);
            // Clears the count, not the contexts: bits are counted per CTU while the adaptation
            // carries on.
            m_slots[0][CI_CURR_BEST].resetBits();
            // The counting pass of the previous CTU left m_entropy on the slot coder, so the
            // working coder is installed again before the search.
            m_entropy.setEntropyCoder(&m_goOn, slice);
            m_entropy.setBitstream(&m_bitCounter);
            m_cu.setRDGoOnSbacCoder(&m_goOn);
            m_cu.compressCU(ctu);
            // Coding the chosen CTU through this slot moves its contexts on as the final pass
            // will. The next CTU's search then starts from the state the real coder will have
            // there; without this pass its rate estimates would use stale contexts.
            m_entropy.setEntropyCoder(&m_slots[0][CI_CURR_BEST], slice);
            m_entropy.setBitstream(&m_bitCounter);
            m_cu.encodeCU(ctu);
        }
        m_recon = reconBytes();
    }

    // What the frame filter leaves of a finished picture for prediction: the margins filled
    // and every row announced.
    static void xFinishReference(ovra::TComPic& ref)
    {
        // Motion vectors may point outside the picture, so prediction reads the margins. They are
        // filled from the edge samples once the picture is decided.
        ovra::TComPicYuv* rec = ref.getPicYuvRec();
        for (int plane = 0; plane < 3; plane++)
        {
            const int shift = plane ? 1 : 0;
            ovra::TComPicYuv::xExtendPicCompBorder(plane == 0 ? rec->getLumaAddr() : plane == 1 ? rec->getCbAddr() : rec->getCrAddr(),
                                                   rec->getPlaneStride(plane), rec->m_picWidth >> shift, rec->m_picHeight >> shift,
                                                   plane ? rec->m_chromaMarginX : rec->m_lumaMarginX,
                                                   plane ? rec->m_chromaMarginY : rec->m_lumaMarginY);
        }
        ref.m_reconRowCount = (int32_t)ref.getPicSym()->m_ctuRows;
    }

    std::vector<uint8_t> reconBytes()
    {
        std::vector<uint8_t> out;
        ovra::TComPicYuv* rec = pic().getPicYuvRec();
        for (int plane = 0; plane < 3; plane++)
        {
            const int w = plane ? m_width / 2 : m_width;
            const int h = plane ? m_height / 2 : m_height;
            const uint8_t* src = plane == 0 ? rec->getLumaAddr() : plane == 1 ? rec->getCbAddr() : rec->getCrAddr();
            // Rows are copied one at a time because the stride includes the margins, which must
            // not reach the output.
            for (int y = 0; y < h; y++)
                out.insert(out.end(), src + y * rec->getPlaneStride(plane), src + y * rec->getPlaneStride(plane) + w);
        }
        return out;
    }

    // The callback writes the payload first; the trailing bits then close it before start code and
    // unit are appended to the stream.
    template<typename Code>
    static void appendHeader(std::vector<uint8_t>& stream, ovra::NalUnitType type, Code code, bool first)
    {
        ovra::OutputNALUnit nal(type);
        ovra::TEncCavlc cavlc;
        cavlc.setBitstream(&nal.m_payload);
        code(cavlc);
        ovra::writeRBSPTrailingBits(nal.m_payload);
        ovra::writeStartCode(stream, type, first);
        ovra::write(stream, nal);
    }

    int m_width;
    int m_height;
    bool m_ok = false;

    ovra::TEncTop m_top;
    ovra::TComVPS m_vps;
    ovra::TComSPS m_sps;
    ovra::TComPPS m_pps;
    // Held by pointer so that a picture keeps its address when the vector grows; later slices
    // store these addresses in their reference lists.
    std::vector<std::unique_ptr<ovra::TComPic>> m_pics;

    ovra::TComRdCost m_rdCost;
    ovra::TComTrQuant m_trQuant;
    ovra::TEncEntropy m_entropy;
    ovra::TEncSbac m_slots[ovra::MAX_SEARCH_DEPTH][ovra::CI_NUM];
    ovra::TEncBinCABACCounter m_slotBins[ovra::MAX_SEARCH_DEPTH][ovra::CI_NUM];
    ovra::TEncSbac m_goOn;
    ovra::TEncBinCABACCounter m_goOnBin;
    // Shared by the slots and the working coder. It stands in for a bitstream while bits are only
    // counted.
    ovra::TComBitCounter m_bitCounter;
    ovra::TEncSearch m_search;
    ovra::TEncCu m_cu;

    ovra::TEncSbac m_realSbac;
    ovra::TEncBinCABAC m_realBin;
    ovra::TComOutputBitstream m_substream;

    std::vector<uint8_t> m_recon;
};

} // namespace ovra_test

#endif // OVRA_TESTS_INTRAPICTURECODER_H
