#include "FrameFilter.h"
#include "FaultPoint.h"
#include "TComPic.h"
#include "TEncTop.h"
#include "primitives.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace ovra {

bool FrameFilter::init(TEncTop* top, int rowCount, TEncEntropy* entropy, TEncSbac* coder)
{
    m_top = top;
    m_rowCount = rowCount;
    const ovra_param_t& param = top->m_param;
    m_loopFilter = param.loopFilter != 0;
    if (!m_loopFilter)
        m_rowLag = 0;
    else
        m_rowLag = (param.sao && param.saoLcuOpt && param.saoLcuBounds) ? 2 : 1;
    if (!m_loopFilter)
        return true;
    // Picture-mode SAO finishes no row before the picture's end: nothing to split.
    m_splitRows = param.refWaitLines && !(param.sao && !param.saoLcuOpt);
    // SAO statistics taken before deblocking read the row below: those rows stay behind it.
    m_earlyRows = m_splitRows && param.earlyRefRows && !(param.sao && param.saoLcuOpt && param.saoLcuBounds);
    if (m_earlyRows)
        m_rowLag = 0;
    if (!m_deblock.create(g_maxCUDepth))
        return false;

    // SAO runs inside the filter stage, so only together with deblocking.
    m_saoEnabled = param.sao != 0;
    if (!m_saoEnabled)
        return true;
    m_saoLcuBasedOptimization = param.saoLcuOpt != 0;
    m_saoLcuBoundary = param.saoLcuBounds != 0;
    m_sao.m_saoLcuBasedOptimization = m_saoLcuBasedOptimization;
    m_sao.m_saoLcuBoundary = m_saoLcuBoundary;
    m_entropy = entropy;
    m_rdGoOnSbacCoder = coder;
    if (!entropy || !coder || !m_sao.create(param.sourceWidth, param.sourceHeight, (int)g_maxCUWidth, (int)g_maxCUHeight) ||
        !m_sao.createEncBuffer())
        return false;
    m_sao.setUpperLumaLines(upperLines());
    return true;
}

void FrameFilter::start(TComPic* pic, bool usePool)
{
    // The busy flag is left alone: only its holder clears it, and a worker that is still
    // leaving the last picture's filter may hold it (it then takes this picture's first row).
    m_pic = pic;
    m_lastReadyRow = -1;
    m_lastFilteredRow = -1;
    m_usePool = usePool && m_pool;
    m_abandoned = false;
    if (m_saoEnabled)
    {
        SAOParam* saoParam = pic->getPicSym()->getSaoParam();
        m_sao.resetStats();
        m_sao.createPicSaoInfo(pic);
        m_sao.resetSAOParam(saoParam);
        m_sao.rdoSaoUnitRowInit(saoParam);
    }
    if (m_usePool)
        enqueue();
}

void FrameFilter::enqueueRow(int row)
{
    // Raises the mark but never lowers it, since rows may report out of order: if 3 is stored and
    // 2 arrives, 3 stays. A failed exchange reloads the current value.
    int32_t ready = m_lastReadyRow.load();
    while (ready < row && !m_lastReadyRow.compare_exchange_weak(ready, row))
    {
    }
    if (m_usePool)
        m_pool->pokeIdleThread();
    else
        while (m_lastFilteredRow < m_lastReadyRow)
            processRow(++m_lastFilteredRow);
}

// Takes at most one row per call. The busy flag admits a single worker, which keeps the rows in
// order; others leave empty-handed and rely on the holder's recheck.
bool FrameFilter::findJob()
{
    for (;;)
    {
        int32_t idle = 0;
        if (!m_busy.compare_exchange_strong(idle, 1))
            return false;
        if (m_lastFilteredRow.load() < m_lastReadyRow.load())
        {
            int row = ++m_lastFilteredRow;
            processRow(row);
            m_busy = 0;
            // Signalled last: the frame encoder may start the next picture right after it.
            if (row == m_rowCount - 1)
                m_doneEvent.trigger();
            return true;
        }
        m_busy = 0;
        // A row made ready between the check and the release found the filter busy and was
        // left to this worker.
        if (m_lastFilteredRow.load() >= m_lastReadyRow.load())
            return false;
    }
}

void FrameFilter::processRow(int row)
{
    if (m_abandoned.load())
        return;
    try
    {
        faultPoint("filter-row");
        xFilterRow(row);
    }
    catch (const std::bad_alloc&)
    {
        // On a pool worker: the frame encoder finds the picture abandoned once the filter is done.
        m_abandoned = true;
    }
}

void FrameFilter::xFilterRow(int row)
{
    int64_t startTime = ovra_mdate();
    const int lastRow = m_rowCount - 1;
    if (!m_loopFilter)
        xFinishRow(row);
    else
    {
        SAOParam* saoParam = m_saoEnabled ? m_pic->getPicSym()->getSaoParam() : nullptr;
        const bool saoPerRow = saoParam && m_saoLcuBasedOptimization;
        if (saoParam && row == 0)
            m_sao.startSaoEnc(m_pic, m_entropy, m_rdGoOnSbacCoder);
        if (saoPerRow && m_saoLcuBoundary)
            m_sao.calcSaoStatsRowCus_BeforeDblk(m_pic, row);
        if (!m_earlyRows)
            m_deblock.deblockCTURow(m_pic, (uint32_t)row);
        else
        {
            // Filtered before the row below is compressed, a row holds back the vertical edges of
            // its last lines, which that row's intra prediction reads unfiltered; they are
            // deblocked with the next row, once the row below them is compressed.
            const uint32_t held = g_maxCUHeight - 4;
            if (row > 0)
                m_deblock.deblockRowTail(m_pic, (uint32_t)row - 1, held);
            if (row == lastRow)
                m_deblock.deblockCTURow(m_pic, (uint32_t)row);
            else
                m_deblock.deblockCTURowHead(m_pic, (uint32_t)row, held);
        }
        if (m_splitRows)
        {
            // The rest of the row above first: its lower part reads this row's first line as
            // it was before SAO.
            if (saoPerRow)
            {
                m_sao.rdoSaoUnitRow(saoParam, row);
                if (row > 0)
                    xSaoRowLower(row - 1);
                xSaoRowUpper(row);
                if (row == lastRow)
                    xSaoRowLower(row);
            }
            if (row > 0)
                xFinishLines(row - 1, upperLines(), INT_MAX);
            xFinishLines(row, 0, upperLines());
            if (row == lastRow)
                xFinishLines(row, upperLines(), INT_MAX);
        }
        else if (saoPerRow)
        {
            m_sao.rdoSaoUnitRow(saoParam, row);
            if (row > 0)
                xSaoRow(row - 1);
            if (row == lastRow)
                xSaoRow(row);
        }
        // With picture-based SAO no row is final before processSaoPicture. Otherwise the in-loop
        // filters of this row have changed the bottom lines of the row above: that row is final now.
        if (!m_splitRows && (!saoParam || saoPerRow))
        {
            if (row > 0)
                xFinishRow(row - 1);
            if (row == lastRow)
                xFinishRow(row);
        }
    }
    m_elapsedTime += ovra_mdate() - startTime;
}

void FrameFilter::wait()
{
    // Without the pool the rows were filtered inside enqueueRow and nothing triggers the event, so
    // waiting would never end.
    if (!m_usePool)
        return;
    m_doneEvent.wait();
    dequeue();
}

void FrameFilter::processSaoPicture()
{
    if (!m_saoEnabled || m_saoLcuBasedOptimization)
        return;
    const int64_t startTime = ovra_mdate();
    m_sao.SAOProcess(m_pic->getPicSym()->getSaoParam());
    m_sao.endSaoEnc();
    m_sao.PCMLFDisableProcess(m_pic);
    // With picture-based SAO the row count rises only here, so pictures referencing this one wait
    // for all of it.
    for (int row = 0; row < m_rowCount; row++)
        xFinishRow(row);
    m_elapsedTime += ovra_mdate() - startTime;
}

void FrameFilter::xSaoRow(int row)
{
    const SAOParam* saoParam = m_pic->getPicSym()->getSaoParam();
    // Cb and Cr share one on/off flag but have their own parameters.
    for (int plane = 0; plane < 3; plane++)
        if (saoParam->saoFlag[plane ? 1 : 0])
            m_sao.processSaoUnitRow(saoParam->saoLcuParam[plane], row, plane);
    m_sao.PCMLFDisableRow(m_pic, row);
}

void FrameFilter::xSaoRowUpper(int row)
{
    const SAOParam* saoParam = m_pic->getPicSym()->getSaoParam();
    for (int plane = 0; plane < 3; plane++)
        if (saoParam->saoFlag[plane ? 1 : 0])
            m_sao.processSaoUnitRowUpper(saoParam->saoLcuParam[plane], row, plane);
}

void FrameFilter::xSaoRowLower(int row)
{
    const SAOParam* saoParam = m_pic->getPicSym()->getSaoParam();
    for (int plane = 0; plane < 3; plane++)
        if (saoParam->saoFlag[plane ? 1 : 0])
            m_sao.processSaoUnitRowLower(saoParam->saoLcuParam[plane], row, plane);
    // PCM and lossless CUs (which this encoder never codes) would need the restoration before
    // the upper part counts as final.
    m_sao.PCMLFDisableRow(m_pic, row);
}

void FrameFilter::destroy()
{
    // Flushes the pool's work before the buffers used by processRow are freed.
    if (m_pool)
        flush();
    m_deblock.destroy();
    m_sao.destroyEncBuffer();
    m_sao.destroy();
}

void FrameFilter::xFinishRow(int row)
{
    xFinishLines(row, 0, INT_MAX);
}

void FrameFilter::xFinishLines(int row, int firstLine, int endLine)
{
    TComPicYuv* recon = m_pic->getPicYuvRec();
    const int ctuHeight = (int)g_maxCUHeight;
    const int rowTop = row * ctuHeight;
    endLine = std::min({ endLine, ctuHeight, recon->m_picHeight - rowTop });
    if (firstLine >= endLine)
        return;
    const int lines = endLine - firstLine;
    const int width = recon->m_picWidth;

    pixel* luma = recon->getLumaAddr() + (intptr_t)(rowTop + firstLine) * recon->getStride();
    primitives.extendRowBorder(luma, recon->getStride(), width, lines, recon->m_lumaMarginX);
    // Chroma lines of an odd split (--early-ref-rows) go with the part that holds their second luma line.
    const int chromaFirst = (rowTop + firstLine) / 2;
    const int chromaLines = (rowTop + endLine) / 2 - chromaFirst;
    for (pixel* chromaOrigin : { recon->getCbAddr(), recon->getCrAddr() })
    {
        pixel* chroma = chromaOrigin + (intptr_t)chromaFirst * recon->getCStride();
        primitives.extendRowBorder(chroma, recon->getCStride(), width / 2, chromaLines, recon->m_chromaMarginX);
    }

    // Whole margin-wide lines are copied, so the corners come with them.
    auto copyLines = [](pixel* origin, int stride, int marginX, int sourceLine, int step, int count)
    {
        const pixel* source = origin - marginX + (intptr_t)sourceLine * stride;
        for (int i = 1; i <= count; i++)
            memcpy((pixel*)source + (intptr_t)step * i * stride, source, sizeof(pixel) * stride);
    };
    const bool rowEnds = rowTop + endLine == recon->m_picHeight || endLine == ctuHeight;
    if (row == 0 && firstLine == 0)
    {
        copyLines(recon->getLumaAddr(), recon->getStride(), recon->m_lumaMarginX, 0, -1, recon->m_lumaMarginY);
        copyLines(recon->getCbAddr(), recon->getCStride(), recon->m_chromaMarginX, 0, -1, recon->m_chromaMarginY);
        copyLines(recon->getCrAddr(), recon->getCStride(), recon->m_chromaMarginX, 0, -1, recon->m_chromaMarginY);
    }
    if (row == m_rowCount - 1 && rowEnds)
    {
        const int lastLuma = recon->m_picHeight - 1;
        const int lastChroma = recon->m_picHeight / 2 - 1;
        copyLines(recon->getLumaAddr(), recon->getStride(), recon->m_lumaMarginX, lastLuma, 1, recon->m_lumaMarginY);
        copyLines(recon->getCbAddr(), recon->getCStride(), recon->m_chromaMarginX, lastChroma, 1, recon->m_chromaMarginY);
        copyLines(recon->getCrAddr(), recon->getCStride(), recon->m_chromaMarginX, lastChroma, 1, recon->m_chromaMarginY);
    }

    m_pic->m_reconLineCount = rowTop + endLine;
    if (rowEnds)
        m_pic->m_reconRowCount++;
    m_pic->m_reconRowWait.notifyAll();
}

} // namespace ovra
