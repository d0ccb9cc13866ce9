// The coding structure the lookahead builds run by run: each run is an anchor (an I or P picture)
// and the B pictures between it and the previous anchor, either flat (unreferenced, in display
// order) or as a hierarchy (the middle picture first, referenced by the halves around it). It
// chooses every picture's references by POC distance within its temporal sub-layer and the
// pictures the decoded picture buffer keeps for later ones.
#ifndef OVRA_CODINGSTRUCTURE_H
#define OVRA_CODINGSTRUCTURE_H

#include "CodingPlacement.h"
#include "CodingTypes.h"
#include "TComReferencePictureSet.h"

#include <deque>
#include <vector>

namespace ovra {

static const int MAX_STRUCTURE_BFRAMES = 16;

enum KeyType
{
    KEY_NONE,   // a P anchor
    KEY_INTRA,  // an I anchor that ends no reference and starts no random-access period
    KEY_CRA,    // B pictures before it become leading pictures; later pictures predict from it only
    KEY_IDR     // closed: nothing before it is kept; always a run of its own
};

struct PlacedPicture
{
    int32_t         m_poc = 0;
    SliceType       m_sliceType = SLICE_P;
    CodingPlacement m_placement;
};

// What the structure needs of the decoded picture buffer: max_dec_pic_buffering (current picture
// included) and max_num_reorder_pics.
struct BufferNeeds
{
    uint32_t m_decPicBuffering = 1;
    uint32_t m_reorderPics = 0;
};

class CodingStructure
{
public:
    // refs: references per list (1..8); bframes: the longest B run (0..16).
    void init(int refs, int bframes, bool pyramid);

    // The highest temporal sub-layer: the one of the unreferenced B pictures (0 without B).
    int topLayer() const { return m_topLayer; }

    // Places the run whose anchor has POC anchorPoc, after bcount B pictures that follow the
    // previous anchor (POCs anchorPoc - bcount .. anchorPoc - 1); appends it in coding order.
    void placeRun(int anchorPoc, int bcount, KeyType key, std::vector<PlacedPicture>& out);

    // Buffer needs of every run length, found by placing runs in a structure of its own.
    static BufferNeeds bufferNeeds(int refs, int bframes, bool pyramid);

    // The distinct reference picture sets of a full run among full runs, for the SPS.
    static std::vector<TComReferencePictureSet> steadySets(int refs, int bframes, bool pyramid);

    // The set a picture's placement describes, entries sorted as in the slice header.
    static TComReferencePictureSet placementSet(const PlacedPicture& picture);

    // Same entries (deltas and used flags) in the same order.
    static bool sameReferenceSet(const TComReferencePictureSet& a, const TComReferencePictureSet& b);

private:
    int m_refs = 1;
    int m_bframes = 0;
    bool m_pyramid = false;
    int m_topLayer = 0;
    std::deque<int> m_anchors;  // POCs of the latest anchors later pictures may use, oldest first

    void xPlaceHierarchy(int lo, int hi, int level, std::vector<PlacedPicture>& run) const;
};

} // namespace ovra

#endif // OVRA_CODINGSTRUCTURE_H
