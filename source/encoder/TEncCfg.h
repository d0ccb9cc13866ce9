// Encoder configuration: the private copy of the settings, the GOP table that decides picture
// types and references, and the decoded-picture-buffer sizes that follow from it.
#ifndef OVRA_TENCCFG_H
#define OVRA_TENCCFG_H

#include "TComParameterSets.h"
#include "TComReferencePictureSet.h"
#include "ovra.h"

#include <cstdint>
#include <vector>

namespace ovra {

static const int MAX_GOP = 64;

// The smallest coding unit for every CTU size the encoder accepts (16, 32 and 64).
static const int MIN_CU_SIZE = 8;

// The size coded for a picture dimension of the caller: an even size rounded up to a multiple of
// the smallest coding unit, the conformance window cropping the padding off again. An odd size
// (4:2:0 crops only in steps of two samples) and one too large to pad stay as they are.
int codedPictureSize(int size);

// MaxDpbSize of a level (general_level_idc) for pictures of the given number of luma samples.
int levelMaxDpbSize(int levelIdc, uint64_t pictureSize);

// One picture position of the GOP; the table order is the coding order.
struct GOPEntry
{
    int32_t m_pocOffset = -1;      // 1-based display position inside the GOP
    int32_t m_qpDelta = 0;         // added to the base QP of non-I pictures
    double  m_lambdaFactor = 0;
    int32_t m_activeRefs = 0;      // its most frequent value sets the PPS default list sizes
    char    m_typeLetter = 'P';    // 'P' or 'B'
    int32_t m_keptRefs = 0;        // reference pictures kept; sizes the decoded picture buffer
};

class TEncCfg
{
public:
    ovra_param_t m_param;          // private copy of the caller's settings, sized to the coded picture
    TComCropWindow m_conformanceWindow;  // crops the coded picture to the caller's picture
    int          m_gopSize = 4;
    GOPEntry     m_gopList[MAX_GOP];
    // Per sub-layer buffering of the VPS and SPS: max_dec_pic_buffering (minus1 + 1) and
    // max_num_reorder_pics.
    uint32_t     m_maxDecPicBuffering[MAX_TLAYER] = {1, 1, 1, 1, 1, 1, 1, 1};
    uint32_t     m_numReorderPics[MAX_TLAYER] = {};
    TComVPS      m_vps;

    // The lookahead's coding structure (--b-pyramid or --ref) instead of the fixed tables: its
    // references per list, its highest temporal sub-layer and the reference picture sets the SPS
    // carries. The GOP table then holds one entry per picture kind: entry 0 the P anchors, entry
    // k a referenced B picture of level k, entry topLayer + k an unreferenced one of level k.
    bool         m_placedStructure = false;
    int          m_structureRefs = 1;
    int          m_topLayer = 0;
    std::vector<TComReferencePictureSet> m_spsReferenceSets;
    int          m_dpbLimit = MAX_NUM_REF_PICS;  // the level's picture buffer size (MaxDpbSize)

    TEncCfg();
    virtual ~TEncCfg() {}

    // Builds the GOP table for the settings and adjusts the key-frame interval, the B-frame
    // count and the lookahead depth to it (with warnings); fills the buffer sizes and the VPS
    // buffering from the table. Returns true when the table is invalid.
    bool initializeGOP(ovra_param_t* param);

    // Pads the picture size of m_param to the coded size and sets the window that crops it back.
    void setCodedSize();

    // The caller's picture size: the coded size less the padding.
    int inputWidth() const { return m_param.sourceWidth - m_conformanceWindow.m_right; }
    int inputHeight() const { return m_param.sourceHeight - m_conformanceWindow.m_bottom; }

    // The most frequent active reference count of the table: both PPS default list sizes.
    int getDefaultRefCount() const;

    // A key picture: the first picture, or one whose POC is a multiple of the key-frame interval.
    bool isKeyPicture(int poc) const;

    // GOP table entry of a picture the coding structure placed.
    int placedGopIndex(int level, bool referenced) const;

private:
    void xFillTable(ovra_param_t* param);
    void xAdjustKeyframeInterval(ovra_param_t* param);
    void xComputeBufferSizes();
    void xInitPlacedStructure(ovra_param_t* param);
    void xSetBufferSizes(uint32_t maxDec, uint32_t maxReorder);
};

} // namespace ovra

#endif // OVRA_TENCCFG_H
