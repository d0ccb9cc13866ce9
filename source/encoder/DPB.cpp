#include "DPB.h"
#include "CodingStructure.h"
#include "TComPic.h"
#include "TEncCfg.h"

#include <algorithm>
#include <cstdlib>

namespace ovra {

namespace {

bool isIrap(NalUnitType type)
{
    // The upper bound 23 is the end of the range HEVC reserves for random access pictures, so
    // reserved types count too.
    return type >= NAL_UNIT_CODED_SLICE_BLA_W_LP && type <= 23;
}

// The sub-layer non-reference variant of TRAIL_R, RADL_R or RASL_R.
NalUnitType nonReferenceType(NalUnitType type)
{
    // HEVC numbers each of these non-reference types one below its reference type, for example
    // TRAIL_N 0 and TRAIL_R 1.
    return (NalUnitType)(type - 1);
}

} // namespace

DPB::DPB(TEncCfg* config)
    : m_config(config)
{
}

DPB::~DPB()
{
    // Pictures already moved to a free list have left m_pictures and are not deleted here;
    // m_encoding only points at pictures of this list.
    for (TComPic* pic : m_pictures)
    {
        pic->destroy();
        delete pic;
    }
}

void DPB::prepareEncode(TComPic* pic)
{
    TComSlice* slice = pic->getSlice();
    const int poc = slice->m_poc;
    m_pictures.push_front(pic);
    m_encoding.push_back(pic);

    const bool placed = m_config->m_placedStructure;
    const CodingPlacement& placement = pic->m_lowres.m_placement;
    const bool key = placed ? placement.m_keyframe : m_config->isKeyPicture(poc);
    if (poc == 0 || (key && m_config->m_param.refreshType == 2))
        m_idrPoc = poc;
    slice->m_lastIdrPoc = m_idrPoc;

    // In the fixed tables B pictures never serve as references and entries of type P are coded
    // as P; the coding structure decides both for every picture.
    if (slice->m_sliceType == SLICE_B && m_config->m_gopList[pic->m_lowres.m_gopIdx].m_typeLetter == 'P')
        slice->m_sliceType = SLICE_P;
    slice->m_referenced = placed ? placement.m_referenced : slice->m_sliceType != SLICE_B;
    slice->m_temporalId = placed ? placement.m_temporalId : 0;
    slice->m_nalUnitType = xGetNalUnitType(poc, slice->m_referenced, key);

    xMarkForRandomAccess(pic, slice->m_nalUnitType);
    if (placed)
        xComputePlacedRPS(pic);
    else
        xComputeRPS(pic);
    xApplyRPS(pic);
    xSetListsAndFlags(pic);

    // The frame encoder predicting from these pictures releases them when it is done.
    const int lists = slice->isInterB() ? 2 : (slice->isInterP() ? 1 : 0);
    for (int list = 0; list < lists; list++)
        for (int i = 0; i < slice->m_numRefIdx[list]; i++)
            slice->m_refPicList[list][i]->m_countRefEncoders++;
}

NalUnitType DPB::xGetNalUnitType(int poc, bool referenced, bool key) const
{
    if (poc == 0)
        return NAL_UNIT_CODED_SLICE_IDR_W_RADL;
    if (key)
    {
        if (m_config->m_param.refreshType == 1)
            return NAL_UNIT_CODED_SLICE_CRA;
        if (m_config->m_param.refreshType == 2)
            return NAL_UNIT_CODED_SLICE_IDR_W_RADL;
    }

    NalUnitType type = NAL_UNIT_CODED_SLICE_TRAIL_R;
    if (m_craPoc > 0 && poc < m_craPoc)
        type = NAL_UNIT_CODED_SLICE_RASL_R;
    else if (m_idrPoc > 0 && poc < m_idrPoc)
        type = NAL_UNIT_CODED_SLICE_RADL_R;
    return referenced ? type : nonReferenceType(type);
}

void DPB::xMarkForRandomAccess(TComPic* pic, NalUnitType nalType)
{
    const int poc = pic->getPOC();
    if (nalType >= NAL_UNIT_CODED_SLICE_BLA_W_LP && nalType <= NAL_UNIT_CODED_SLICE_IDR_N_LP)
    {
        // An IDR or BLA ends all earlier prediction at once, so the reference set built next for
        // this picture is empty.
        for (TComPic* other : m_pictures)
            if (other != pic)
                other->getSlice()->m_referenced = false;
        if (nalType <= NAL_UNIT_CODED_SLICE_BLA_N_LP)
            m_craPoc = poc;
        return;
    }

    // The first picture after a CRA in display order ends the use of everything before it.
    if (m_craMarkingPending && m_craPoc < poc)
    {
        // The older references had to survive the CRA itself, since its leading pictures may
        // predict from them. With a CRA at POC 16, POC 12 can still use 8, while coding POC 24
        // leaves only 16 marked.
        for (TComPic* other : m_pictures)
            if (other != pic && other->getPOC() != m_craPoc)
                other->getSlice()->m_referenced = false;
        m_craMarkingPending = false;
    }
    if (nalType == NAL_UNIT_CODED_SLICE_CRA)
    {
        // Set after the pending check, so the marking owed to a previous CRA is finished before
        // this one replaces m_craPoc.
        m_craMarkingPending = true;
        m_craPoc = poc;
    }
}

void DPB::xComputeRPS(TComPic* pic)
{
    TComSlice* slice = pic->getSlice();
    const int poc = slice->m_poc;
    TComReferencePictureSet& rps = slice->m_ownRps;
    rps = TComReferencePictureSet();

    // Together with the current picture the set must fit the decoded picture buffer.
    const int maxEntries = (int)m_config->m_maxDecPicBuffering[0] - 1;
    const bool used = !isIrap(slice->m_nalUnitType);
    for (TComPic* other : m_pictures)
    {
        if (rps.getNumberOfPictures() >= maxEntries)
            break;
        if (other != pic && other->getSlice()->m_referenced)
            rps.addPicture(other->getPOC(), other->getPOC() - poc, used);
    }
    rps.sortDeltaPOC();

    slice->m_rpsIdx = -1;
    slice->m_rps = &rps;
}

// The set the coding structure placed: its references (used) and the pictures it keeps for later
// ones, as far as the buffer still holds them; the SPS's copy of it when there is one.
void DPB::xComputePlacedRPS(TComPic* pic)
{
    TComSlice* slice = pic->getSlice();
    const int poc = slice->m_poc;
    const CodingPlacement& placement = pic->m_lowres.m_placement;
    TComReferencePictureSet& rps = slice->m_ownRps;
    rps = TComReferencePictureSet();

    const bool used = !isIrap(slice->m_nalUnitType);
    auto add = [&](int refPoc, bool usedByCurrent)
    {
        for (TComPic* other : m_pictures)
            if (other != pic && other->getPOC() == refPoc && other->getSlice()->m_referenced)
            {
                rps.addPicture(refPoc, refPoc - poc, usedByCurrent);
                return;
            }
    };
    for (int list = 0; list < 2; list++)
        for (int i = 0; i < placement.m_refCount[list]; i++)
            add(placement.m_refPocs[list][i], used);
    for (int i = 0; i < placement.m_keptCount; i++)
        add(placement.m_keptPocs[i], false);
    rps.sortDeltaPOC();

    slice->m_rpsIdx = -1;
    slice->m_rps = &rps;
    TComRPSList& candidates = slice->m_sps->m_rpsList;
    for (int i = 0; i < candidates.getNumberOfReferencePictureSets(); i++)
        if (CodingStructure::sameReferenceSet(*candidates.getReferencePictureSet(i), rps))
        {
            slice->m_rpsIdx = i;
            break;
        }
}

// Brings the marks in line with the set just built. A referenced picture that did not fit loses
// its mark for good, because nothing here sets m_referenced again, and it can be recycled once no
// encoder uses it.
void DPB::xApplyRPS(TComPic* pic)
{
    const TComReferencePictureSet& rps = *pic->getSlice()->m_rps;
    const int poc = pic->getPOC();
    for (TComPic* other : m_pictures)
    {
        if (other == pic || !other->getSlice()->m_referenced)
            continue;
        bool listed = false;
        for (int i = 0; i < rps.m_negativeCount + rps.m_positiveCount; i++)
        {
            if (other->getPOC() == poc + rps.getDeltaPOC(i))
            {
                other->m_isLongTerm = false;
                other->m_usedByCurr = rps.getUsed(i);
                listed = true;
                break;
            }
        }
        if (!listed)
            other->getSlice()->m_referenced = false;
    }
}

void DPB::xSetListsAndFlags(TComPic* pic)
{
    TComSlice* slice = pic->getSlice();
    const TComReferencePictureSet& rps = *slice->m_rps;

    // I slices have no active references; P slices use list 0 only. The coding structure's
    // lists are the used entries: the preceding ones in list 0, the following ones in list 1.
    const bool placed = m_config->m_placedStructure;
    int usedBefore = 0;
    int usedAfter = 0;
    for (int i = 0; i < rps.m_negativeCount + rps.m_positiveCount; i++)
        if (rps.getUsed(i))
            (i < rps.m_negativeCount ? usedBefore : usedAfter)++;
    slice->m_numRefIdx[0] = slice->isIntra() ? 0 : (placed ? usedBefore : std::min(m_l0Limit, rps.m_negativeCount));
    slice->m_numRefIdx[1] = !slice->isInterB() ? 0 : (placed ? usedAfter : std::min(m_l1Limit, rps.m_positiveCount));
    slice->setRefPicList(m_pictures, false);

    // A B picture without a following reference is coded as P; it stays a non-reference picture.
    if (slice->isInterB() && slice->m_numRefIdx[1] == 0)
        slice->m_sliceType = SLICE_P;

    slice->m_lowDelay = true;
    slice->m_collocatedFromL0 = 1;
    slice->m_collocatedRefIdx = 0;
    if (slice->isInterB())
    {
        for (int list = 0; list < 2; list++)
            for (int i = 0; i < slice->m_numRefIdx[list]; i++)
                if (slice->m_refPicList[list][i]->getPOC() > slice->m_poc)
                    slice->m_lowDelay = false;
        // The structure's co-located picture is the closer of the first entries, list 1 on a tie:
        // its motion spans the picture's own distance best.
        slice->m_collocatedFromL0 = placed ? std::abs(slice->m_refPicList[0][0]->getPOC() - slice->m_poc) <
                                                 std::abs(slice->m_refPicList[1][0]->getPOC() - slice->m_poc)
                                           : xCollocatedFromL0(slice, pic->m_lowres.m_gopIdx);
    }

    slice->setRefPOCList();
    slice->setList1IdxToList0Idx();
    slice->m_tmvpEnabled = true;

    slice->m_mvdL1Zero = false;
    if (slice->isInterB() && slice->m_numRefIdx[0] == slice->m_numRefIdx[1])
    {
        slice->m_mvdL1Zero = true;
        for (int i = 0; i < slice->m_numRefIdx[0]; i++)
            if (slice->m_refPocList[0][i] != slice->m_refPocList[1][i])
                slice->m_mvdL1Zero = false;
    }
}

// collocated_from_l0_flag from the QP offsets of the GOP positions of the nearest preceding
// and the nearest following reference: set when the following one has the smaller offset.
bool DPB::xCollocatedFromL0(const TComSlice* slice, int gopIdx) const
{
    const TComReferencePictureSet& rps = *slice->m_rps;
    const int gopSize = m_config->m_gopSize;
    const int offset = m_config->m_gopList[gopIdx].m_pocOffset;
    if (!rps.m_positiveCount)
        return false;

    // Turns the reference's POC into a zero-based GOP position. In a GOP of 8, a picture at offset
    // 2 with references at -2 and +2 gets following = 3 and preceding = -1, wrapped to 7; these
    // are the entries with offsets 4 and 8.
    const int following = offset + rps.getDeltaPOC(rps.m_negativeCount) - 1;
    int preceding = 1;
    if (rps.m_negativeCount)
    {
        preceding = offset + rps.getDeltaPOC(0) - 1;
        while (preceding < 0)
            preceding += gopSize;
    }

    auto qpDeltaAt = [this, gopSize](int position)
    {
        int qpDelta = 0;
        // The modulo also maps positions in the next GOP onto this one's entries; a position
        // without an entry keeps a QP offset of 0.
        for (int i = 0; i < gopSize; i++)
            if (m_config->m_gopList[i].m_pocOffset == position % gopSize + 1)
                qpDelta = m_config->m_gopList[i].m_qpDelta;
        return qpDelta;
    };
    // Equal offsets give false, so list 0 is chosen only when the following reference is strictly
    // lower.
    return following >= 0 && qpDeltaAt(following) < qpDeltaAt(preceding);
}

void DPB::recycleUnreferenced(TComPic* finished, std::list<TComPic*>& freeList)
{
    // Has to come before the scan, otherwise the finished picture would still count as encoding
    // and stay in the list.
    m_encoding.remove(finished);
    for (auto it = m_pictures.begin(); it != m_pictures.end();)
    {
        TComPic* pic = *it;
        const bool encoding = std::find(m_encoding.begin(), m_encoding.end(), pic) != m_encoding.end();
        if (pic->getSlice()->m_referenced || pic->m_countRefEncoders > 0 || encoding)
        {
            ++it;
            continue;
        }
        pic->getPicYuvRec()->clearReferences();
        // Reset before the picture is handed on, so that a reused picture does not appear to have
        // reconstructed rows.
        pic->m_reconRowCount = 0;
        // erase returns the next element, so the loop advances the iterator itself only for
        // pictures it keeps.
        it = m_pictures.erase(it);
        freeList.push_back(pic);
    }
}

} // namespace ovra
