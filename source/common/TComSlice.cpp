/*
 * Sets up a slice for a new picture, builds its reference lists and prepares its weighted
 * prediction table. initSlice() zeroes the active reference counts, so they must be set after it
 * and before setRefPicList(), which fills that many entries per list. setRefPOCList() and
 * setList1IdxToList0Idx() then read the picture pointers stored there. The weight table is
 * separate state: resetWpScaling() clears it and initWpScaling() derives the applied values from
 * it.
 */
#include "TComSlice.h"
#include "TComPic.h"

namespace ovra {

TComSlice::TComSlice()
{
    // m_sameRef has no default initialiser, so this call gives it its first values.
    initSlice();
}

void TComSlice::initSlice()
{
    m_numRefIdx[0] = 0;
    m_numRefIdx[1] = 0;
    m_collocatedFromL0 = 1;
    m_collocatedRefIdx = 0;
    // Start from the identity: each index matches only itself.
    for (int list = 0; list < 2; list++)
        for (int i = 0; i < MAX_NUM_REF; i++)
            for (int j = 0; j < MAX_NUM_REF; j++)
                m_sameRef[list][i][j] = i == j;
    m_lowDelay = false;
    m_cbQpOffset = 0;
    m_crQpOffset = 0;
    m_mergeCandCount = 5;
    m_cabacInitUsed = false;
    m_numEntryPoints = 0;
    m_tmvpEnabled = true;
    // The substream lengths keep their allocation; only the values of the last picture go.
    for (uint32_t& bits : m_rowStreamBits)
        bits = 0;
}

int TComSlice::getNumRpsCurrTempList() const
{
    if (isIntra() || !m_rps)
        return 0;
    int used = 0;
    int entries = m_rps->m_negativeCount + m_rps->m_positiveCount + m_rps->m_longTermCount;
    for (int i = 0; i < entries; i++)
        used += m_rps->m_usedByCurrent[i];
    return used;
}

namespace {

TComPic* findPicture(const std::list<TComPic*>& pictures, int poc)
{
    for (TComPic* pic : pictures)
        if (pic->getPOC() == poc)
            return pic;
    return nullptr;
}

} // namespace

void TComSlice::setRefPicList(const std::list<TComPic*>& pictures, bool checkNumPocTotalCurr)
{
    if (isIntra() && !checkNumPocTotalCurr)
        return;

    // RefPicSetStCurrBefore and RefPicSetStCurrAfter; there are no long-term entries.
    TComPic* before[MAX_NUM_REF_PICS];
    TComPic* after[MAX_NUM_REF_PICS];
    int numBefore = 0, numAfter = 0;
    const int entries = m_rps->m_negativeCount + m_rps->m_positiveCount;
    for (int i = 0; i < entries; i++)
    {
        if (!m_rps->getUsed(i))
            continue;
        // An entry whose picture is not in the list is skipped, so later candidates move up and
        // the total shrinks.
        TComPic* pic = findPicture(pictures, m_poc + m_rps->getDeltaPOC(i));
        if (!pic)
            continue;
        pic->m_isLongTerm = false;
        // The reference set stores its negative entries first, so the index alone tells preceding
        // from following pictures.
        if (i < m_rps->m_negativeCount)
            before[numBefore++] = pic;
        else
            after[numAfter++] = pic;
    }

    // A list cannot have entries without candidates.
    const int numPocTotalCurr = numBefore + numAfter;
    // Leaving here also keeps the modulo below from dividing by zero.
    if (!numPocTotalCurr)
    {
        m_numRefIdx[0] = m_numRefIdx[1] = 0;
        return;
    }
    TComPic* candidates[2][MAX_NUM_REF_PICS];
    for (int i = 0; i < numBefore; i++)
    {
        candidates[0][i] = before[i];
        candidates[1][numAfter + i] = before[i];
    }
    for (int i = 0; i < numAfter; i++)
    {
        candidates[0][numBefore + i] = after[i];
        candidates[1][i] = after[i];
    }

    for (int list = 0; list < 2; list++)
    {
        for (int i = 0; i < m_numRefIdx[list]; i++)
        {
            // With POC 4 and used deltas -1, -2 and +4, list 0 holds 3, 2, 8 and list 1 holds 8,
            // 3, 2; four active entries make list 0 wrap to 3, 2, 8, 3.
            m_refPicList[list][i] = candidates[list][i % numPocTotalCurr];
            m_refIsLongTerm[list][i] = false;
        }
    }
}

void TComSlice::setRefPOCList()
{
    for (int list = 0; list < 2; list++)
        for (int i = 0; i < m_numRefIdx[list]; i++)
            m_refPocList[list][i] = m_refPicList[list][i]->getPOC();
}

void TComSlice::setList1IdxToList0Idx()
{
    for (int i1 = 0; i1 < m_numRefIdx[1]; i1++)
    {
        m_list1IdxToList0Idx[i1] = -1;
        for (int i0 = 0; i0 < m_numRefIdx[0]; i0++)
        {
            if (m_refPicList[0][i0]->getPOC() == m_refPicList[1][i1]->getPOC())
            {
                m_list1IdxToList0Idx[i1] = i0;
                // The first match wins, so a picture repeated in list 0 maps to its lowest index.
                break;
            }
        }
    }
}

void TComSlice::allocSubstreamSizes(uint32_t n)
{
    // The test keeps the unsigned n - 1 from wrapping when n is 0.
    m_rowStreamBits.assign(n > 1 ? n - 1 : 0, 0);
}

bool TComSlice::isWeighted() const
{
    // m_pps is read only for P and B slices.
    return (isInterP() && m_pps->m_weightedPred) || (isInterB() && m_pps->m_weightedBipred);
}

void TComSlice::resetWpScaling()
{
    for (int list = 0; list < 2; list++)
        for (int ref = 0; ref < MAX_NUM_REF; ref++)
            for (int comp = 0; comp < 3; comp++)
                m_weights[list][ref][comp] = WpScalingParam();
}

void TComSlice::initWpScaling()
{
    for (int list = 0; list < 2; list++)
    {
        for (int ref = 0; ref < MAX_NUM_REF; ref++)
        {
            for (int comp = 0; comp < 3; comp++)
            {
                WpScalingParam& wp = m_weights[list][ref][comp];
                if (!wp.m_present)
                {
                    wp.m_weight = 1 << wp.m_log2Denom;
                    wp.m_offset = 0;
                }
                wp.m_appliedWeight = wp.m_weight;
                // Scales the offset from 8-bit units to the sample depth, by 4 at 10 bits;
                // multiplying also suits negative offsets.
                wp.m_appliedOffset = wp.m_offset * (1 << (BIT_DEPTH - 8));
                wp.m_appliedShift = (int32_t)wp.m_log2Denom;
                // Half the divisor: a denominator exponent of 6 gives default weight 64, shift 6
                // and rounding 32, while 0 needs no rounding and must avoid a shift by -1.
                wp.m_appliedRound = wp.m_log2Denom ? 1 << (wp.m_log2Denom - 1) : 0;
            }
        }
    }
}

void TComSlice::initWpAcDcParam()
{
    for (int comp = 0; comp < 3; comp++)
        m_wpAcDc[comp] = wpACDCParam();
}

} // namespace ovra
