// The decoded picture buffer manager: which reconstructed pictures are still needed, the slice
// type and NAL unit type of each picture, its reference picture set and its reference lists.
#ifndef OVRA_DPB_H
#define OVRA_DPB_H

#include "CodingTypes.h"

#include <list>

namespace ovra {

class TComPic;
class TComSlice;
class TEncCfg;

class DPB
{
public:
    explicit DPB(TEncCfg* config);
    // Destroys the pictures still held.
    ~DPB();
    DPB(const DPB&) = delete;
    DPB& operator=(const DPB&) = delete;

    // Prepares the slice of a picture that is about to be encoded: slice type, NAL unit type,
    // reference marking, reference picture set, active counts and lists, low-delay and
    // collocation flags; counts the picture's references as in use. Called after the frame
    // encoder has set the slice up (I when forced intra, else B) and before it starts.
    void prepareEncode(TComPic* pic);

    // Called once the picture "finished" has been encoded: moves every picture that no later
    // picture references, no frame encoder predicts from and no frame encoder still encodes to
    // the free list.
    void recycleUnreferenced(TComPic* finished, std::list<TComPic*>& freeList);

    int m_idrPoc = 0;                  // latest IDR picture
    int m_craPoc = 0;                  // latest CRA or BLA picture
    bool m_craMarkingPending = false;  // the pictures before the latest CRA are still to drop
    TEncCfg* m_config;
    std::list<TComPic*> m_pictures;    // handed to a frame encoder and not yet recycled, newest first
    int m_l0Limit = 1;                 // maximum active references per list
    int m_l1Limit = 1;

private:
    std::list<TComPic*> m_encoding;    // prepared and not yet finished

    NalUnitType xGetNalUnitType(int poc, bool referenced, bool key) const;
    void xMarkForRandomAccess(TComPic* pic, NalUnitType nalType);
    void xComputeRPS(TComPic* pic);
    void xComputePlacedRPS(TComPic* pic);
    void xApplyRPS(TComPic* pic);
    void xSetListsAndFlags(TComPic* pic);
    bool xCollocatedFromL0(const TComSlice* slice, int gopIdx) const;
};

} // namespace ovra

#endif // OVRA_DPB_H
