// Encodes one intra picture on a single thread the way one CTU row's tools do: every CTU
// through the mode decision (counting coders), then the final coding of all CTUs into one
// CABAC substream, framed with parameter sets as an Annex B stream.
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

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ovra_test {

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
};

static const std::string kClip = std::string(OVRA_CLIP_DIR) + "/foreman_qcif_176x144_30fps_30f.y4m";

// The first picture of a YUV4MPEG2 file: width, height and planar 4:2:0 samples.
inline bool readFirstY4mPicture(const std::string& path, int& width, int& height, std::vector<uint8_t>& yuv)
{
    std::ifstream file(path, std::ios::binary);
    std::string header;
    if (!std::getline(file, header) || header.rfind("YUV4MPEG2", 0) != 0)
        return false;
    std::istringstream fields(header);
    std::string field;
    width = height = 0;
    while (fields >> field)
    {
        if (field[0] == 'W')
            width = std::stoi(field.substr(1));
        else if (field[0] == 'H')
            height = std::stoi(field.substr(1));
    }
    std::string frame;
    if (width <= 0 || height <= 0 || !std::getline(file, frame) || frame.rfind("FRAME", 0) != 0)
        return false;
    yuv.resize((size_t)width * height * 3 / 2);
    return (bool)file.read((char*)yuv.data(), (std::streamsize)yuv.size());
}

// The process-wide geometry of a CTU size, as the parameter set-up derives it.
inline void setIntraGeometry(uint32_t ctu)
{
    using namespace ovra;
    uint32_t depth = 0;
    while ((4u << depth) < ctu)
        depth++;
    g_maxCUWidth = g_maxCUHeight = ctu;
    g_maxCUDepth = depth;
    g_addCUDepth = 1;
    g_bitDepth = 8;
    uint32_t* cursor = g_zscanToRaster;
    initZscanToRaster((int)depth + 1, 1, 0, cursor);
    initRasterToZscan(ctu, ctu, depth + 1);
    initRasterToPelXY(ctu, ctu, depth + 1);
}

class IntraPictureCoder
{
public:
    IntraPictureCoder(const IntraSettings& s, int width, int height) : m_width(width), m_height(height)
    {
        using namespace ovra;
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
        p.loopFilter = 0;
        p.sao = 0;
        p.enableWavefront = 0;
        ovra_setup_primitives(&p, -1);
        setIntraGeometry((uint32_t)s.ctu);

        SequenceConfig config;
        config.levelIdc = 93;
        config.maxCUDepth = g_maxCUDepth;
        config.addCUDepth = g_addCUDepth;
        initSPS(m_sps, p, config);
        initPPS(m_pps, p, config, &m_sps);
        initVPS(m_vps, m_sps);
        if (s.qpDeltaDepth >= 0)
        {
            m_pps.m_cuQpDeltaEnabled = true;
            m_pps.m_dqpDepth = (uint32_t)s.qpDeltaDepth;
            m_pps.m_dqpMinSize = (uint32_t)s.ctu >> s.qpDeltaDepth;
        }

        TComCropWindow window;
        m_ok = m_pic.create(width, height, s.ctu, s.ctu, (int)g_maxCUDepth, window, window, 0);
        TComSlice* slice = m_pic.getSlice();
        slice->m_sps = &m_sps;
        slice->m_pps = &m_pps;
        slice->initSlice();
        slice->m_sliceType = SLICE_I;
        slice->m_nalUnitType = NAL_UNIT_CODED_SLICE_IDR_W_RADL;
        slice->m_poc = 0;
        slice->m_sliceQp = s.qp;
        slice->m_deblockingOverride = true;
        slice->m_deblockingDisabled = true;
        slice->m_sliceEndCuAddr = m_pic.getNumCUsInFrame() << (2 * g_maxCUDepth);

        // The row's tools, bound as a CTU row binds them.
        m_trQuant.init(g_maxCUWidth >> 1, p.rdoq != 0, p.rdoqts != 0);
        m_trQuant.setFlatScalingList();
        for (uint32_t d = 0; d <= g_maxCUDepth; d++)
            for (int i = 0; i < CI_NUM; i++)
            {
                m_slots[d][i].init(&m_slotBins[d][i]);
                m_slots[d][i].setBitstream(&m_bitCounter);
            }
        m_goOn.init(&m_goOnBin);
        m_goOn.setBitstream(&m_bitCounter);
        m_ok = m_ok && m_search.init(&m_top, &m_rdCost, &m_trQuant, &m_entropy, m_slots, &m_goOn);
        m_ok = m_ok && m_cu.create(g_maxCUDepth, g_maxCUWidth);
        m_cu.init(&m_top, &m_search);

        // Slice lambda and chroma weights as the frame encoder derives them for an I slice.
        const double lambda = 0.57 * std::pow(2.0, (s.qp - 12) / 3.0);
        m_rdCost.setCbDistortionWeight(chromaWeight(s.qp, m_pps.m_cbQpOffset));
        m_rdCost.setCrDistortionWeight(chromaWeight(s.qp, m_pps.m_crQpOffset));
        m_search.setQPLambda(s.qp, lambda, lambda / chromaWeight(s.qp, m_pps.m_crQpOffset));
    }

    bool ok() const { return m_ok; }
    ovra::TComPic& pic() { return m_pic; }
    ovra::TComSPS& sps() { return m_sps; }
    ovra::TComRdCost& rdCost() { return m_rdCost; }
    ovra::TEncSearch& search() { return m_search; }

    // The slice's initial coder state in the depth-0 current-best slot, the working coder
    // installed for counting: the state in which the row starts a CTU.
    void startSearch()
    {
        using namespace ovra;
        TComSlice* slice = m_pic.getSlice();
        m_realSbac.init(&m_realBin);
        m_realSbac.setSlice(slice);
        m_realSbac.setBitstream(&m_substream);
        m_realSbac.resetEntropy();
        m_slots[0][CI_CURR_BEST].load(&m_realSbac);
        m_entropy.setEntropyCoder(&m_goOn, slice);
        m_entropy.setBitstream(&m_bitCounter);
    }

    static double chromaWeight(int qp, int offset)
    {
        int idx = std::max(0, std::min(57, qp + offset));
        return std::pow(2.0, (qp - ovra::g_chromaScale[idx]) / 3.0);
    }

    // Decides and codes the picture (planar 4:2:0 bytes); returns the Annex B stream.
    std::vector<uint8_t> encode(const std::vector<uint8_t>& yuv)
    {
        using namespace ovra;
        loadSource(yuv);
        TComSlice* slice = m_pic.getSlice();

        // Mode decision, CTU by CTU, with contexts advanced by a counting final pass.
        startSearch();
        for (uint32_t addr = 0; addr < m_pic.getNumCUsInFrame(); addr++)
        {
            TComDataCU* ctu = m_pic.getCU(addr);
            ctu->initCU(&m_pic, addr);
            m_slots[0][CI_CURR_BEST].resetBits();
            m_entropy.setEntropyCoder(&m_goOn, slice);
            m_entropy.setBitstream(&m_bitCounter);
            m_cu.setRDGoOnSbacCoder(&m_goOn);
            m_cu.compressCU(ctu);
            m_entropy.setEntropyCoder(&m_slots[0][CI_CURR_BEST], slice);
            m_entropy.setBitstream(&m_bitCounter);
            m_cu.encodeCU(ctu);
        }

        // Final coding into one substream.
        m_substream.clear();
        m_realSbac.resetEntropy();
        m_entropy.setEntropyCoder(&m_realSbac, slice);
        m_entropy.setBitstream(&m_substream);
        for (uint32_t addr = 0; addr < m_pic.getNumCUsInFrame(); addr++)
            m_cu.encodeCU(m_pic.getCU(addr));
        m_entropy.encodeTerminatingBit(1);
        m_entropy.encodeSliceFinish();
        m_substream.write(1, 1);
        m_substream.writeAlignZero();

        std::vector<uint8_t> stream;
        appendHeader(stream, NAL_UNIT_VPS, [&](TEncCavlc& c) { c.codeVPS(&m_vps); }, true);
        appendHeader(stream, NAL_UNIT_SPS, [&](TEncCavlc& c) { c.codeSPS(&m_sps); }, false);
        appendHeader(stream, NAL_UNIT_PPS, [&](TEncCavlc& c) { c.codePPS(&m_pps); }, false);

        OutputNALUnit sliceNal(NAL_UNIT_CODED_SLICE_IDR_W_RADL);
        TEncCavlc cavlc;
        cavlc.setBitstream(&sliceNal.m_payload);
        cavlc.setSlice(slice);
        cavlc.codeSliceHeader(slice);
        cavlc.codeTilesWPPEntryPoint(slice);
        sliceNal.m_payload.writeByteAlignment();
        sliceNal.m_payload.addSubstream(m_substream);
        writeStartCode(stream, sliceNal.m_unitType, false);
        write(stream, sliceNal);

        m_recon = reconBytes();
        return stream;
    }

    // The reconstructed picture, planar 4:2:0 without padding.
    const std::vector<uint8_t>& recon() const { return m_recon; }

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
        m_pic.getPicYuvOrg()->copyFromPicture(picture);
    }

private:
    std::vector<uint8_t> reconBytes()
    {
        std::vector<uint8_t> out;
        ovra::TComPicYuv* rec = m_pic.getPicYuvRec();
        for (int plane = 0; plane < 3; plane++)
        {
            const int w = plane ? m_width / 2 : m_width;
            const int h = plane ? m_height / 2 : m_height;
            const uint8_t* src = plane == 0 ? rec->getLumaAddr() : plane == 1 ? rec->getCbAddr() : rec->getCrAddr();
            for (int y = 0; y < h; y++)
                out.insert(out.end(), src + y * rec->getPlaneStride(plane), src + y * rec->getPlaneStride(plane) + w);
        }
        return out;
    }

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
    ovra::TComPic m_pic;

    ovra::TComRdCost m_rdCost;
    ovra::TComTrQuant m_trQuant;
    ovra::TEncEntropy m_entropy;
    ovra::TEncSbac m_slots[ovra::MAX_SEARCH_DEPTH][ovra::CI_NUM];
    ovra::TEncBinCABACCounter m_slotBins[ovra::MAX_SEARCH_DEPTH][ovra::CI_NUM];
    ovra::TEncSbac m_goOn;
    ovra::TEncBinCABACCounter m_goOnBin;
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
