#include "FrameEncoder.h"
#include "FaultPoint.h"
#include "QpAdaptation.h"
#include "OutputNALUnit.h"
#include "ParameterSets.h"
#include "TComPic.h"
#include "TComRom.h"
#include "TEncTop.h"

#include <algorithm>
#include <new>
#include <cmath>

namespace ovra {

namespace {

// Depth of the picture in the GOP hierarchy: 0 at the GOP start, k when it sits at an odd
// multiple of G / 2^k.
int hierarchyDepth(int poc, int gopSize)
{
    int position = poc % gopSize;
    if (!position || gopSize == 1)
        return 0;
    int steps = 0;
    for (int k = 1; (gopSize >> k) >= 1; k++)
    {
        steps = k;
        int offset = gopSize >> k;
        int spacing = gopSize >> (k - 1);
        for (int f = offset; f < gopSize; f += spacing)
            if (f == position)
                return k;
    }
    return steps;
}

} // namespace

FrameEncoder::FrameEncoder(ThreadPool* pool)
    : WaveFront(pool)
    , m_frameFilter(pool)
{
    m_sbacCoder.init(&m_binCoderCABAC);
}

bool FrameEncoder::init(TEncTop* top, int rowCount)
{
    m_top = top;
    m_numRows = rowCount;
    m_ctusPerRow = (top->m_param.sourceWidth + (int)g_maxCUWidth - 1) / (int)g_maxCUWidth;

    m_rows.reset(new CTURow[rowCount]);
    m_substreams.reset(new TComOutputBitstream[rowCount]);
    for (int i = 0; i < rowCount; i++)
        if (!m_rows[i].create(top))
        {
            ovra_log(&top->m_param, OVRA_LOG_ERROR, "out of memory allocating the coding tools of CTU row %d\n", i);
            return false;
        }

    m_usePool = top->m_param.enableWavefront && WaveFront::init(rowCount);
    if (!m_frameFilter.init(top, rowCount, &m_rows[0].m_entropyCoder, &m_rows[0].m_rdGoOnSbacCoder))
    {
        ovra_log(&top->m_param, OVRA_LOG_ERROR, "out of memory allocating the loop filters\n");
        return false;
    }

    SequenceConfig config = top->getSequenceConfig();
    initSPS(m_sps, top->m_param, config);
    initPPS(m_pps, top->m_param, config, &m_sps);
    m_sps.m_temporalMvpEnabled = true;
    m_sps.m_numLongTermRefPicSps = 0;
    if (!m_residualStore.create((uint32_t)(m_ctusPerRow * rowCount), g_maxCUWidth * g_maxCUHeight, m_sps.m_pcmEnabled))
    {
        ovra_log(&top->m_param, OVRA_LOG_ERROR, "out of memory allocating the coefficient store\n");
        return false;
    }

    m_threadActive = true;
    if (!start())
    {
        ovra_log(&top->m_param, OVRA_LOG_ERROR, "cannot start a frame encoder thread\n");
        m_threadActive = false;
        return false;
    }
    return true;
}

void FrameEncoder::destroy()
{
    if (m_threadActive)
    {
        // The picture in hand is finished first (other frame encoders may be waiting for its
        // rows); the pool keeps running until every frame encoder is gone. Stopping the thread
        // before it has taken up its start signal would abandon the picture.
        if (m_pic)
            m_doneEvent.wait();
        m_pic = nullptr;
        m_threadActive = false;
        m_enableEvent.trigger();
        stop();
    }
    if (m_pool)
        flush();
    m_frameFilter.destroy();
    m_rows.reset();
    m_substreams.reset();
    m_accessUnit.clear();
}

void FrameEncoder::threadMain()
{
    for (;;)
    {
        m_enableEvent.wait();
        if (!m_threadActive)
            break;
        try
        {
            xCompressFrame();
        }
        catch (const std::bad_alloc&)
        {
            // The picture is lost; its rows are announced so that no encoder waits on them.
            m_accessUnit.clear();
            m_outOfMemory = true;
            m_pic->m_reconRowCount = 1 << 30;
            m_pic->m_reconLineCount = 1 << 30;
            m_pic->m_reconRowWait.notifyAll();
        }
        m_doneEvent.trigger();
    }
}

int FrameEncoder::getStreamHeaders(AccessUnit& accessUnit)
{
    // A writer of its own: the caller may ask while this encoder's thread codes a slice header.
    TEncCavlc writer;
    auto writeUnit = [&](NalUnitType type, auto&& code)
    {
        OutputNALUnit nal(type);
        writer.setBitstream(&nal.m_payload);
        code();
        writeRBSPTrailingBits(nal.m_payload);
        EscapedNALUnit unit;
        unit.m_nalUnitType = type;
        write(unit.m_bytes, nal);
        accessUnit.push_back(std::move(unit));
    };
    writeUnit(NAL_UNIT_VPS, [&] { writer.codeVPS(&m_top->m_vps); });
    writeUnit(NAL_UNIT_SPS, [&] { writer.codeSPS(&m_sps); });
    writeUnit(NAL_UNIT_PPS, [&] { writer.codePPS(&m_pps); });
    return 0;
}

void FrameEncoder::initSlice(TComPic* pic, bool forcedIntra, int gopIdx)
{
    const ovra_param_t& param = m_top->m_param;
    m_pic = pic;
    TComSlice* slice = pic->getSlice();
    slice->m_sps = &m_sps;
    slice->m_pps = &m_pps;
    slice->m_pic = pic;
    slice->initSlice();
    slice->m_sliceType = forcedIntra ? SLICE_I : SLICE_B;
    slice->m_referenced = true;
    pic->m_reconRowCount = 0;
    pic->m_reconLineCount = 0;

    slice->m_deblockingOverride = false;
    slice->m_deblockingDisabled = false;
    slice->m_betaOffsetDiv2 = 0;
    slice->m_tcOffsetDiv2 = 0;
    if (m_pps.m_deblockingControlPresent)
    {
        m_pps.m_deblockingOverrideEnabled = true;
        slice->m_deblockingOverride = true;
        slice->m_deblockingDisabled = !param.loopFilter;
        m_pps.m_betaOffsetDiv2 = 0;
        m_pps.m_tcOffsetDiv2 = 0;
    }

    m_gopIdx = gopIdx;
    slice->m_gopDepth = m_top->m_placedStructure ? pic->m_lowres.m_placement.m_level
                                                 : hierarchyDepth(pic->getPOC(), m_top->m_gopSize);
    slice->m_mergeCandCount = (uint32_t)param.maxNumMergeCand;
    slice->m_baseQp = param.qp;
    slice->m_cbQpOffset = 0;
    slice->m_crQpOffset = 0;

    double qp = param.qp;
    if (!slice->isIntra())
        qp += m_top->m_gopList[gopIdx].m_qpDelta;
    computeLambdaForQp(qp);
}

void FrameEncoder::computeLambdaForQp(double qp)
{
    TComSlice* slice = m_pic->getSlice();
    const int gopSize = m_top->m_gopSize;
    const GOPEntry& entry = m_top->m_gopList[m_gopIdx];
    const bool intra = slice->isIntra();

    double spread = 0.05 * (gopSize - 1);
    double factor = spread <= 0 ? 1.0 : (spread > 0.5 ? 0.5 : 1.0 - spread);
    // Distortion is measured on samples of the coded depth: the lambda of QP q is that of the
    // step size it has there; the weight of the hierarchy follows the QP itself.
    const double stepQp = qp + QP_BD_OFFSET;
    double lambda = pow(2.0, (stepQp - 12) / 3.0) * (intra ? factor * 0.57 : entry.m_lambdaFactor);
    if (slice->m_gopDepth > 0)
        lambda *= std::min(std::max((qp - 12) / 6.0, 2.0), 4.0);
    int sliceQp = std::min(std::max((int)floor(qp + 0.5), -m_sps.m_lumaQpBdOffset), 51);

    setLambdas(sliceQp, lambda, chromaDistortionWeight(sliceQp, m_pps.m_cbQpOffset + slice->m_cbQpOffset),
               chromaDistortionWeight(sliceQp, m_pps.m_crQpOffset + slice->m_crQpOffset));

    slice->m_lumaLambda = lambda;
    slice->m_sliceQp = sliceQp;
    slice->m_sliceQpDelta = 0;
}

void FrameEncoder::setLambdas(int qp, double lambda, double cbWeight, double crWeight)
{
    double chromaLambda = lambda / crWeight;
    for (int i = 0; i < m_numRows; i++)
    {
        m_rows[i].m_rdCost.setCbDistortionWeight(cbWeight);
        m_rows[i].m_rdCost.setCrDistortionWeight(crWeight);
        m_rows[i].m_search.setQPLambda(qp, lambda, chromaLambda);
    }
    if (m_pic)
        m_pic->getSlice()->m_chromaLambda = chromaLambda;
    // The filter's SAO decides with the same lambdas.
    m_frameFilter.m_sao.m_lambdaLuma = lambda;
    m_frameFilter.m_sao.m_lambdaChroma = chromaLambda;
}

TComPic* FrameEncoder::getEncodedPicture(AccessUnit& accessUnit)
{
    if (!m_pic)
        return nullptr;
    m_doneEvent.wait();
    accessUnit.splice(accessUnit.end(), m_accessUnit);
    TComPic* pic = m_pic;
    m_pic = nullptr;
    return pic;
}

void FrameEncoder::dropPictureInHand()
{
    if (!m_pic)
        return;
    m_doneEvent.wait();
    m_accessUnit.clear();
    m_pic = nullptr;
}

void FrameEncoder::xCompressFrame()
{
    TComSlice* slice = m_pic->getSlice();
    slice->m_sliceEndCuAddr = m_pic->getNumCUsInFrame() * (1u << (2 * g_maxCUDepth));
    slice->resetWpScaling();
    slice->initWpScaling();
    // The picture parameter set is sent once for the stream, so its weighting flags stay as they
    // are: a picture whose references gain nothing from weights codes a table without weights.
    if (slice->isWeighted())
        m_weightAnalysis.analyse(*slice);
    xSetMotionReferences();
    m_pic->getPicSym()->attachResidualStore(&m_residualStore);

    xCompressCTURows();
    if (m_usePool)
        m_frameFilter.wait();
    // A row job or the filter ran out of memory on a pool worker: the picture is lost as if here.
    if (m_rowFailed.load() || m_frameFilter.abandoned())
        throw std::bad_alloc();
    m_frameFilter.processSaoPicture();
    const SAOParam* saoParam = m_pic->getPicSym()->getSaoParam();
    slice->m_saoLumaFlag = m_sps.m_saoEnabled && saoParam && saoParam->saoFlag[0];
    slice->m_saoChromaFlag = m_sps.m_saoEnabled && saoParam && saoParam->saoFlag[1];

    const int64_t startTime = ovra_mdate();
    const bool wpp = m_pps.m_entropyCodingSync;
    const int substreamCount = wpp ? m_numRows : 1;

    // Slice data first: the header carries the substream sizes.
    slice->allocSubstreamSizes((uint32_t)substreamCount);
    for (int i = 0; i < substreamCount; i++)
    {
        m_substreams[i].clear();
        m_rows[i].m_sbacCoder.setSlice(slice);
        m_rows[i].m_sbacCoder.setBitstream(&m_substreams[i]);
        m_rows[i].m_sbacCoder.resetEntropy();
    }
    xEncodeSlice();
    for (int i = 0; i < substreamCount; i++)
    {
        // end_of_slice_segment_flag or end_of_subset_one_bit, then the byte alignment.
        TEncSbac& coder = m_rows[i].m_sbacCoder;
        coder.codeTerminatingBit(1);
        coder.codeSliceFinish();
        m_substreams[i].writeByteAlignment();
        if (i < substreamCount - 1)
            slice->m_rowStreamBits[i] = (uint32_t)m_substreams[i].getNumberOfWrittenBits() +
                                        8 * m_substreams[i].countStartCodeEmulations();
    }

    OutputNALUnit nal(slice->m_nalUnitType);
    nal.m_temporalLayer = (uint32_t)slice->m_temporalId;
    m_cavlcCoder.setSlice(slice);
    m_cavlcCoder.setBitstream(&nal.m_payload);
    m_cavlcCoder.codeSliceHeader(slice);
    m_cavlcCoder.codeTilesWPPEntryPoint(slice);
    nal.m_payload.writeByteAlignment();
    for (int i = 0; i < substreamCount; i++)
        nal.m_payload.addSubstream(m_substreams[i]);

    EscapedNALUnit unit;
    unit.m_nalUnitType = nal.m_unitType;
    write(unit.m_bytes, nal);
    m_accessUnit.push_back(std::move(unit));
    m_entropyTime += ovra_mdate() - startTime;

    m_pic->getPicSym()->attachResidualStore(nullptr);
    xReleaseReferences();
}

void FrameEncoder::xSetMotionReferences()
{
    TComSlice* slice = m_pic->getSlice();
    const int lists = slice->isInterB() ? 2 : (slice->isInterP() ? 1 : 0);
    for (int list = 0; list < lists; list++)
        for (int i = 0; i < slice->m_numRefIdx[list]; i++)
        {
            // The search matches against the reference as the slice's luma weights present it.
            const WpScalingParam& luma = slice->getWpScaling((RefPicList)list, i)[0];
            TComPicYuv* recon = slice->m_refPicList[list][i]->getPicYuvRec();
            slice->m_mref[list][i] = recon->generateMotionReference(luma.m_present ? &luma : nullptr);
            if (!slice->m_mref[list][i])
            {
                // A view is a few dozen bytes; without it no inter prediction can be made.
                ovra_log(&m_top->m_param, OVRA_LOG_ERROR, "out of memory for a motion reference\n");
                exit(1);
            }
        }
    TComPicYuv* source = m_pic->getPicYuvOrg();
    for (int i = 0; i < m_numRows; i++)
        m_rows[i].m_search.m_me.setSourcePlane(source->m_lumaOrigin, source->m_lumaStride);
}

void FrameEncoder::addCuTypeArea(uint64_t area[TEncCu::CU_TYPES]) const
{
    for (int i = 0; i < m_numRows; i++)
        for (int type = 0; type < TEncCu::CU_TYPES; type++)
            area[type] += m_rows[i].m_cuCoder.m_cuTypeArea[type];
}

void FrameEncoder::xReleaseReferences()
{
    TComSlice* slice = m_pic->getSlice();
    const int lists = slice->isInterB() ? 2 : (slice->isInterP() ? 1 : 0);
    for (int list = 0; list < lists; list++)
        for (int i = 0; i < slice->m_numRefIdx[list]; i++)
            slice->m_refPicList[list][i]->m_countRefEncoders--;
}

void FrameEncoder::xCompressCTURows()
{
    TComSlice* slice = m_pic->getSlice();

    // Every row starts from the slice's initial contexts.
    m_sbacCoder.setSlice(slice);
    m_sbacCoder.setBitstream(&m_bitCounter);
    m_sbacCoder.resetEntropy();
    for (int i = 0; i < m_numRows; i++)
    {
        CTURow& row = m_rows[i];
        row.m_active = false;
        row.m_rdSbacCoders[0][CI_CURR_BEST].load(&m_sbacCoder);
        row.m_bufferSbacCoder.loadContexts(&m_sbacCoder);
        m_pic->m_rowEncodedCount[i] = 0;
    }
    m_completedRows = 0;
    m_rowFailed = false;

    if (!m_usePool)
    {
        m_frameFilter.start(m_pic, false);
        for (int i = 0; i < m_numRows; i++)
        {
            xWaitForReferenceRows(i);
            processRow(i);
        }
        return;
    }

    // Rows are enabled as their reference rows become final, while the rows above already run:
    // a picture follows its references row by row instead of waiting for them to finish.
    clearEnabledRowMask();
    enqueue();
    m_frameFilter.start(m_pic, true);
    for (int i = 0; i < m_numRows; i++)
    {
        xWaitForReferenceRows(i);
        enableRow(i);
        if (i == 0)
        {
            m_rows[0].m_active = true;
            enqueueRow(0);
        }
        else
            m_pool->pokeIdleThread();
    }
    m_rowsCompleteEvent.wait();
    dequeue();
}

void FrameEncoder::xWaitForReferenceRows(int row)
{
    TComSlice* slice = m_pic->getSlice();
    const int lists = slice->isInterB() ? 2 : (slice->isInterP() ? 1 : 0);
    const int neededRows = std::min(m_numRows, row + 2);
    const int neededLines = xRefLineLimit(row);
    for (int list = 0; list < lists; list++)
        for (int i = 0; i < slice->m_numRefIdx[list]; i++)
        {
            TComPic* ref = slice->m_refPicList[list][i];
            if (neededLines)
                ref->m_reconRowWait.waitUntil([ref, neededLines] { return ref->m_reconLineCount.load() >= neededLines; });
            else
                ref->m_reconRowWait.waitUntil([ref, neededRows] { return ref->m_reconRowCount.load() >= neededRows; });
        }
}

int FrameEncoder::xRefLineLimit(int row) const
{
    // The next row's upper part; the whole picture from the second last row on, which counts
    // only once every row is final.
    if (!m_top->m_param.refWaitLines)
        return 0;
    const int picHeight = (int)m_pic->getPicSym()->m_picHeight;
    const int lines = (row + 1) * (int)g_maxCUHeight + m_frameFilter.upperLines();
    return lines >= picHeight ? picHeight : lines;
}

void FrameEncoder::processRow(int row)
{
    // Runs on a pool worker: an allocation failure abandons the picture instead of leaving the
    // thread. Every later row passes without work, so that the rows complete and the frame
    // encoder reports the loss.
    bool ended = true;
    try
    {
        ended = xCompressRow(row);
    }
    catch (const std::bad_alloc&)
    {
        m_rowFailed = true;
        m_frameFilter.abandon();
    }
    if (!ended)
        return;
    if (m_rowFailed.load())
        xAbandonRow(row);
    xRowCompleted(row);
}

void FrameEncoder::xAbandonRow(int row)
{
    const uint32_t width = (uint32_t)m_ctusPerRow;
    if (!m_usePool || row + 1 >= m_numRows)
    {
        m_pic->m_rowEncodedCount[row] = width;
        return;
    }
    CTURow& next = m_rows[row + 1];
    ScopedLock guard(next.m_lock);
    m_pic->m_rowEncodedCount[row] = width;
    if (!next.m_active)
    {
        next.m_active = true;
        enqueueRow(row + 1);
    }
}

bool FrameEncoder::xCompressRow(int row)
{
    const int64_t startTime = ovra_mdate();
    // Without the pool every row is compressed with the tools of row 0, in order.
    CTURow& tools = m_usePool ? m_rows[row] : m_rows[0];
    TComSlice* slice = m_pic->getSlice();
    const uint32_t width = (uint32_t)m_ctusPerRow;
    // A rate cap may give the row a QP above the slice's, decided as the row starts.
    tools.m_cuCoder.setRowQpDelta(m_pic->m_rowEncodedCount[row] == 0 ? m_rowRateControl.startRow(row)
                                                                      : m_rowRateControl.rowDelta(row));

    for (uint32_t x = m_pic->m_rowEncodedCount[row]; x < width && !m_rowFailed.load(); x++)
    {
        faultPoint("ctu-row");
        const uint32_t addr = (uint32_t)row * width + x;
        TComDataCU* cu = m_pic->getCU(addr);
        cu->initCU(m_pic, addr);
        // What the row may read of its references: the rows waited for, not what happens to
        // be finished by now, so that the decisions do not depend on timing.
        if (const int lines = xRefLineLimit(row))
            tools.m_search.setRefLineLimit(lines);
        else
            tools.m_search.setRefRowLimit(std::min(m_numRows, row + 2));
        TEncSbac* above = (m_usePool && x == 0 && row > 0) ? &m_rows[row - 1].m_bufferSbacCoder : nullptr;
        const uint32_t bits = tools.processCU(cu, slice, above, m_usePool && x == 1);
        if (m_rowRateControl.active())
            m_rowRateControl.ctuCoded(addr, bits);
        m_pic->storeColocatedMotion(addr);

        const uint32_t done = ++m_pic->m_rowEncodedCount[row];

        // Start the row below once it can stay two CTUs behind this one, or once this row is
        // complete (a picture one CTU wide never gets two ahead).
        if (m_usePool && row + 1 < m_numRows && (done >= 2 || done == width))
        {
            CTURow& next = m_rows[row + 1];
            ScopedLock guard(next.m_lock);
            if (!next.m_active && (done >= m_pic->m_rowEncodedCount[row + 1] + 2 || done == width))
            {
                next.m_active = true;
                enqueueRow(row + 1);
            }
        }

        if (m_usePool && done < width)
        {
            // Stop when the CTU above-right is not ready (the row above enqueues this row again),
            // or a lower row waits for a worker.
            ScopedLock guard(m_rows[row].m_lock);
            bool aboveBehind = row > 0 && done < width - 1 && m_pic->m_rowEncodedCount[row - 1] < done + 2;
            if (aboveBehind || checkHigherPriorityRow(row))
            {
                m_rows[row].m_active = false;
                m_analysisTime += ovra_mdate() - startTime;
                return false;
            }
        }
    }
    m_analysisTime += ovra_mdate() - startTime;
    return true;
}

void FrameEncoder::xRowCompleted(int row)
{
    const int lag = m_frameFilter.getRowLag();
    const bool last = row == m_numRows - 1;
    const int ready = last ? row : row - lag;
    if (ready >= 0)
        m_frameFilter.enqueueRow(ready);
    // The last thing a row does, so that the frame encoder moves on only once no row job of
    // this picture touches it any more.
    if (m_usePool && ++m_completedRows == m_numRows)
        m_rowsCompleteEvent.trigger();
}

void FrameEncoder::xEncodeSao(TEncSbac& coder, TEncEntropy& entropy, uint32_t addr)
{
    const TComSlice* slice = m_pic->getSlice();
    const SAOParam* saoParam = m_pic->getPicSym()->getSaoParam();
    const uint32_t width = (uint32_t)m_ctusPerRow;
    const bool enabled[3] = { slice->m_saoLumaFlag, slice->m_saoChromaFlag, slice->m_saoChromaFlag };
    // The merges hold for every plane; the records of the planes in use carry them alike.
    const SaoLcuParam& first = saoParam->saoLcuParam[enabled[0] ? 0 : 1][addr];
    bool mergeLeft = false;
    if (addr % width)
    {
        mergeLeft = first.mergeLeftFlag;
        coder.codeSaoMerge(mergeLeft);
    }
    if (mergeLeft)
        return;
    bool mergeUp = false;
    if (addr >= width)
    {
        mergeUp = first.mergeUpFlag;
        coder.codeSaoMerge(mergeUp);
    }
    if (mergeUp)
        return;
    for (uint32_t plane = 0; plane < 3; plane++)
        if (enabled[plane])
            entropy.encodeSaoOffset(&saoParam->saoLcuParam[plane][addr], plane);
}

void FrameEncoder::xEncodeSlice()
{
    TComSlice* slice = m_pic->getSlice();
    const bool wpp = m_pps.m_entropyCodingSync;
    const uint32_t width = (uint32_t)m_ctusPerRow;
    TEncEntropy& entropy = m_rows[0].m_entropyCoder;

    for (uint32_t addr = 0; addr < m_pic->getNumCUsInFrame(); addr++)
    {
        const uint32_t row = addr / width;
        const uint32_t x = addr % width;
        TEncSbac& coder = m_rows[wpp ? row : 0].m_sbacCoder;
        // A wavefront row continues from the contexts after the second CTU of the row above;
        // without an above-right CTU it keeps the slice's initial contexts.
        if (wpp && x == 0 && row > 0 && width > 1)
            coder.loadContexts(&m_rows[row - 1].m_bufferSbacCoder);

        entropy.setEntropyCoder(&coder, slice);
        if (slice->m_saoLumaFlag || slice->m_saoChromaFlag)
            xEncodeSao(coder, entropy, addr);
        m_rows[0].m_cuCoder.encodeCU(m_pic->getCU(addr));
        if (wpp && x == 1)
            m_rows[row].m_bufferSbacCoder.loadContexts(&coder);
    }
}

} // namespace ovra
