/*
 * Plans runs of B pictures with their anchor: coding order, sub-layers, reference lists and the
 * pictures that must stay buffered. placeRun lays a run out in coding order, picks references in a
 * forward pass and finds the kept pictures in a backward pass. It needs init first and the runs in
 * stream order, because m_anchors carries earlier anchors from run to run. bufferNeeds and
 * steadySets send a sample sequence through the same code, so their results follow from the real
 * placement rules.
 */
#include "CodingStructure.h"
#include "TComReferencePictureSet.h"

#include <algorithm>
#include <cstdlib>

namespace ovra {

namespace {

// A decoded picture open to prediction, with the sub-layer that limits which pictures may use it.
struct Available
{
    int poc;
    int temporalId;
};

// Depth of the halving between two coded ends, which are not counted. Halves can be uneven, so the
// deeper one decides: for 4 B pictures, (0, 5) splits at 2, (0, 2) gives 1 and (2, 5) gives 2, so
// the result is 3.
int hierarchyLevels(int lo, int hi)
{
    if (hi - lo < 2)
        return 0;
    const int mid = (lo + hi) / 2;
    return 1 + std::max(hierarchyLevels(lo, mid), hierarchyLevels(mid, hi));
}

bool contains(const std::vector<int>& pocs, int poc)
{
    return std::find(pocs.begin(), pocs.end(), poc) != pocs.end();
}

bool sameSet(const TComReferencePictureSet& a, const TComReferencePictureSet& b)
{
    if (a.m_negativeCount != b.m_negativeCount || a.m_positiveCount != b.m_positiveCount)
        return false;
    // Compares entry by entry, so both sets must be sorted alike. Only distances count, not
    // absolute POCs, which lets pictures of different runs share a set.
    for (int i = 0; i < a.m_negativeCount + a.m_positiveCount; i++)
        if (a.getDeltaPOC(i) != b.getDeltaPOC(i) || a.getUsed(i) != b.getUsed(i))
            return false;
    return true;
}

} // namespace

void CodingStructure::init(int refs, int bframes, bool pyramid)
{
    // At least one reference is kept, so trimming m_anchors never removes the newest anchor.
    m_refs = std::min(std::max(refs, 1), MAX_PLACEMENT_REFS);
    m_bframes = std::min(std::max(bframes, 0), MAX_STRUCTURE_BFRAMES);
    m_pyramid = pyramid;
    m_topLayer = !m_bframes ? 0 : (pyramid ? hierarchyLevels(0, m_bframes + 1) : 1);
    m_anchors.clear();
}

// Appends the middle picture before either half, so both ends of an interval precede what lies
// between them. Between 0 and 8 the order is 4, 2, 1, 3, 6, 5, 7.
void CodingStructure::xPlaceHierarchy(int lo, int hi, int level, std::vector<PlacedPicture>& run) const
{
    if (hi - lo < 2)
        return;
    const int mid = (lo + hi) / 2;
    PlacedPicture picture;
    picture.m_poc = mid;
    picture.m_sliceType = SLICE_B;
    picture.m_placement.m_level = level;
    picture.m_placement.m_referenced = hi - lo > 2;  // a half around it holds another B picture
    run.push_back(picture);
    xPlaceHierarchy(lo, mid, level + 1, run);
    xPlaceHierarchy(mid, hi, level + 1, run);
}

void CodingStructure::placeRun(int anchorPoc, int bcount, KeyType key, std::vector<PlacedPicture>& out)
{
    // Only an IDR drops the older anchors before its run; for a CRA they stay until the run is
    // placed, so its B pictures can still predict from them.
    if (key == KEY_IDR)
        m_anchors.clear();

    // The anchor comes first in coding order although it is last in output order, since the B
    // pictures may predict from it.
    std::vector<PlacedPicture> run(1);
    run[0].m_poc = anchorPoc;
    run[0].m_sliceType = key == KEY_NONE ? SLICE_P : SLICE_I;
    run[0].m_placement.m_keyframe = key == KEY_CRA || key == KEY_IDR;
    // The POC just before the run's first B picture: anchor 8 with 3 B pictures gives 4, and the B
    // pictures are 5 to 7.
    const int previous = anchorPoc - bcount - 1;
    if (m_pyramid)
        xPlaceHierarchy(previous, anchorPoc, 1, run);
    else
        for (int poc = previous + 1; poc < anchorPoc; poc++)
        {
            PlacedPicture picture;
            picture.m_poc = poc;
            picture.m_sliceType = SLICE_B;
            picture.m_placement.m_level = 1;
            picture.m_placement.m_referenced = false;
            run.push_back(picture);
        }

    // References by POC distance among the decoded pictures of the same or a lower sub-layer, so
    // that dropping the sub-layers above a picture leaves everything it needs. List 1 takes half
    // the references (rounded up): the following pictures are few and close.
    std::vector<Available> available;
    for (int poc : m_anchors)
        available.push_back({ poc, 0 });
    std::vector<int> decodedBefore(m_anchors.begin(), m_anchors.end());
    std::vector<std::vector<int>> earlier(run.size());
    const int listLimits[2] = { m_refs, (m_refs + 1) / 2 };
    for (size_t i = 0; i < run.size(); i++)
    {
        PlacedPicture& picture = run[i];
        CodingPlacement& p = picture.m_placement;
        // An unreferenced B picture goes to the top sub-layer even from a shallower level. With 4
        // B pictures after POC 0, picture 1 is at level 2 but gets sub-layer 3.
        if (picture.m_sliceType == SLICE_B)
            p.m_temporalId = p.m_referenced ? p.m_level : m_topLayer;
        // Snapshot for the backward pass, which must not keep a picture that is not decoded yet at
        // this point.
        earlier[i] = decodedBefore;

        const int lists = picture.m_sliceType == SLICE_B ? 2 : (picture.m_sliceType == SLICE_P ? 1 : 0);
        for (int list = 0; list < lists; list++)
        {
            std::vector<int> candidates;
            for (const Available& a : available)
                if (a.temporalId <= p.m_temporalId && (list ? a.poc > picture.m_poc : a.poc < picture.m_poc))
                    candidates.push_back(a.poc);
            // Nearest first, so the limit below cuts off the farthest. Candidates of one list lie
            // on one side of the picture, so distinct POCs cannot tie.
            std::sort(candidates.begin(), candidates.end(), [&picture](int a, int b)
                      { return std::abs(a - picture.m_poc) < std::abs(b - picture.m_poc); });
            p.m_refCount[list] = std::min((int)candidates.size(), listLimits[list]);
            std::copy(candidates.begin(), candidates.begin() + p.m_refCount[list], p.m_refPocs[list]);
        }
        if (p.m_referenced)
        {
            available.push_back({ picture.m_poc, p.m_temporalId });
            decodedBefore.push_back(picture.m_poc);
        }
    }

    // After a CRA or IDR run later pictures predict from the key picture only.
    if (key == KEY_CRA || key == KEY_IDR)
        m_anchors.clear();
    m_anchors.push_back(anchorPoc);
    while ((int)m_anchors.size() > m_refs)
        m_anchors.pop_front();

    // Every decoded picture that a picture coded later (or the next run) predicts from stays in
    // the buffer until then.
    std::vector<int> needed(m_anchors.begin(), m_anchors.end());
    // Going backwards, `needed` holds what the pictures coded after this one, or the next run,
    // predict from. The picture's own references join only after its kept list is made. With one
    // reference and 0, 4 and 2 decoded, picture 1 predicts from 0 and 2 and keeps 4 for picture 3.
    for (size_t i = run.size(); i-- > 0;)
    {
        CodingPlacement& p = run[i].m_placement;
        std::vector<int> refs;
        for (int list = 0; list < 2; list++)
            refs.insert(refs.end(), p.m_refPocs[list], p.m_refPocs[list] + p.m_refCount[list]);
        p.m_keptCount = 0;
        for (int poc : needed)
            if (contains(earlier[i], poc) && !contains(refs, poc) && p.m_keptCount < MAX_NUM_REF_PICS)
                p.m_keptPocs[p.m_keptCount++] = poc;
        for (int poc : refs)
            if (!contains(needed, poc))
                needed.push_back(poc);
    }
    out.insert(out.end(), run.begin(), run.end());
}

TComReferencePictureSet CodingStructure::placementSet(const PlacedPicture& picture)
{
    const CodingPlacement& p = picture.m_placement;
    TComReferencePictureSet rps;
    for (int list = 0; list < 2; list++)
        for (int i = 0; i < p.m_refCount[list]; i++)
            rps.addPicture(p.m_refPocs[list][i], p.m_refPocs[list][i] - picture.m_poc, true);
    // Kept pictures are entered as not used: they stay in the buffer but this picture does not
    // predict from them.
    for (int i = 0; i < p.m_keptCount; i++)
        rps.addPicture(p.m_keptPocs[i], p.m_keptPocs[i] - picture.m_poc, false);
    rps.sortDeltaPOC();
    return rps;
}

namespace {

// Runs of every length after a warm-up of full runs, with a CRA run and one more warm-up; calls
// visit(pictures, coding index, steady) for each placed picture, steady for the last full run of
// the warm-up, which every later full run after full runs repeats.
template<typename Visit>
void placeSample(int refs, int bframes, bool pyramid, Visit visit)
{
    CodingStructure structure;
    structure.init(refs, bframes, pyramid);
    std::vector<int> lengths(refs + 2, bframes);
    for (int length = 0; length < bframes; length++)
    {
        lengths.push_back(length);
        lengths.push_back(bframes);
    }
    std::vector<PlacedPicture> placed;
    structure.placeRun(0, 0, KEY_IDR, placed);
    int poc = 0;
    size_t steadyBegin = 0;
    size_t steadyEnd = 0;
    for (size_t i = 0; i < lengths.size(); i++)
    {
        // True for the last of the refs + 2 warm-up runs. The IDR leaves one anchor and each run
        // adds one, so by now the anchor list is full and evenly spaced.
        if (i + 1 == (size_t)refs + 2)
            steadyBegin = placed.size();
        poc += lengths[i] + 1;
        structure.placeRun(poc, lengths[i], KEY_NONE, placed);
        if (i + 1 == (size_t)refs + 2)
            steadyEnd = placed.size();
    }
    poc += bframes + 1;
    // The CRA empties the anchor list again, so the runs after it cover its refilling.
    structure.placeRun(poc, bframes, KEY_CRA, placed);
    for (int i = 0; i < refs + 2; i++)
    {
        poc += bframes + 1;
        structure.placeRun(poc, bframes, KEY_NONE, placed);
    }
    for (size_t i = 0; i < placed.size(); i++)
        visit(placed, i, i >= steadyBegin && i < steadyEnd);
}

} // namespace

BufferNeeds CodingStructure::bufferNeeds(int refs, int bframes, bool pyramid)
{
    BufferNeeds needs;
    placeSample(refs, bframes, pyramid, [&needs](const std::vector<PlacedPicture>& placed, size_t i, bool)
    {
        const CodingPlacement& p = placed[i].m_placement;
        // References and kept pictures are disjoint; the one added is the current picture itself.
        const uint32_t held = (uint32_t)(p.m_refCount[0] + p.m_refCount[1] + p.m_keptCount) + 1;
        needs.m_decPicBuffering = std::max(needs.m_decPicBuffering, held);
        uint32_t reorder = 0;
        // Counts pictures coded earlier but output later. In the coding order 0, 4, 2, 1, 3,
        // picture 1 has two of them, 4 and 2.
        for (size_t j = 0; j < i; j++)
            if (placed[j].m_poc > placed[i].m_poc)
                reorder++;
        needs.m_reorderPics = std::max(needs.m_reorderPics, reorder);
    });
    // The buffer must also have room for all pictures waiting for output plus the current one.
    needs.m_decPicBuffering = std::max(needs.m_decPicBuffering, needs.m_reorderPics + 1);
    return needs;
}

std::vector<TComReferencePictureSet> CodingStructure::steadySets(int refs, int bframes, bool pyramid)
{
    // At most one run's pictures (17): few enough that the SPS pays for them within a few runs.
    const size_t maxSets = MAX_STRUCTURE_BFRAMES + 1;
    std::vector<TComReferencePictureSet> sets;
    placeSample(refs, bframes, pyramid, [&sets](const std::vector<PlacedPicture>& placed, size_t i, bool steady)
    {
        // Pictures of warm-up, shortened and CRA runs are left out, as only the steady pattern
        // recurs often enough to be worth a stored set.
        if (!steady || sets.size() >= maxSets)
            return;
        const TComReferencePictureSet rps = placementSet(placed[i]);
        for (const TComReferencePictureSet& known : sets)
            if (sameSet(known, rps))
                return;
        sets.push_back(rps);
    });
    return sets;
}

bool CodingStructure::sameReferenceSet(const TComReferencePictureSet& a, const TComReferencePictureSet& b)
{
    return sameSet(a, b);
}

} // namespace ovra
