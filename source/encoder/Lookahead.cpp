/*
 * Pictures wait in the input queue in the order they are added; when it is full, or on a flush,
 * one decision gives the leading ones their slice type and GOP entry and moves them to the output
 * queue in coding order.
 */
#include "Lookahead.h"
#include "TComPic.h"
#include "TEncCfg.h"

#include <iterator>

namespace ovra {

Lookahead::Lookahead(TEncCfg* config)
    : m_config(config)
{
    m_me.setSearchMethod(HEX_SEARCH);
    const ovra_param_t& param = config->m_param;
    m_structure.init(config->m_structureRefs, param.bframes, param.bPyramid != 0);
}

void Lookahead::addPicture(TComPic* pic)
{
    pic->m_lowres.init(*pic->getPicYuvOrg());
    pic->m_lowres.m_frameNum = pic->getPOC();
    m_inputQueue.push_back(pic);
    if ((int)m_inputQueue.size() == m_config->m_param.lookaheadLength)
        slicetypeDecide();
}

void Lookahead::flush()
{
    // Each call makes a single decision, so emptying a longer queue takes repeated calls.
    if (!m_inputQueue.empty())
        slicetypeDecide();
}

void Lookahead::slicetypeDecide()
{
    if (m_config->m_placedStructure)
    {
        xPlaceNextRun();
        return;
    }
    if (!m_numDecided)
    {
        TComPic* first = m_inputQueue.front();
        m_inputQueue.pop_front();
        first->m_lowres.m_sliceType = SLICE_I;
        first->m_lowres.m_gopIdx = 0;
        m_outputQueue.push_back(first);
        m_numDecided++;
        return;
    }

    const int gopSize = m_config->m_gopSize;
    const int queued = (int)m_inputQueue.size();
    for (int i = 0; i < gopSize; i++)
    {
        const GOPEntry& entry = m_config->m_gopList[i];
        // With 3 pictures queued and a GOP of 4, offset 4 is skipped while offsets 1 to 3 are
        // still placed.
        if (queued < entry.m_pocOffset)
            continue;
        // Offset 1 is the queue's front; erasing waits until after the loop so that the offsets
        // stay valid.
        TComPic* pic = *std::next(m_inputQueue.begin(), entry.m_pocOffset - 1);
        pic->m_lowres.m_sliceType = entry.m_typeLetter == 'B' ? SLICE_B : SLICE_P;
        pic->m_lowres.m_gopIdx = i;
        m_outputQueue.push_back(pic);
        m_numDecided++;
    }

    if (queued <= gopSize)
        m_inputQueue.clear();
    else
        m_inputQueue.erase(m_inputQueue.begin(), std::next(m_inputQueue.begin(), gopSize));
}

} // namespace ovra
