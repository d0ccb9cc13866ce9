// Sample adaptive offset: the per-picture parameter records (a quadtree of partitions and one record
// per CTU and plane), their application to the deblocked reconstruction, and the restoration of
// PCM and lossless coding units after the loop filters.
#ifndef OVRA_TCOMSAMPLEADAPTIVEOFFSET_H
#define OVRA_TCOMSAMPLEADAPTIVEOFFSET_H

#include "SaoLcuParam.h"
#include "common.h"

#include <cstdint>

namespace ovra {

class TComPic;
class TComDataCU;

static const int SAO_MAX_DEPTH = 4;            // quadtree levels below the root
static const int SAO_NUM_BANDS = 32;
static const int SAO_MAX_CLASS = 33;           // band classes are 1..32, edge categories 0..4

// One partition of the picture quadtree, for one plane.
struct SaoQTPart
{
    int32_t bestType;          // SAO type, -1 off
    int32_t length;            // offsets in use
    int32_t bandPosition;
    int32_t offset[SAO_NUM_OFFSETS];
    int32_t startCtuX;         // inclusive CTU rectangle
    int32_t startCtuY;
    int32_t endCtuX;
    int32_t endCtuY;
    int32_t partIdx;
    int32_t partLevel;
    int32_t partCol;
    int32_t partRow;
    int32_t downPartIdx[4];    // children, -1 at the deepest level
    int32_t parentPartIdx;     // -1 for the root
    bool    split;
    bool    processed;
    double  minCost;
    int64_t minDist;
    int32_t minRate;
};

// SAO parameters of one picture.
struct SAOParam
{
    bool         saoFlag[2];      // luma, chroma: SAO used in the slice
    SaoQTPart*   saoPart[3];      // quadtree partitions per plane
    int32_t      maxSplitLevel;
    bool         oneUnitFlag[3];  // one parameter set for the whole plane
    SaoLcuParam* saoLcuParam[3];  // per CTU in raster order, per plane
    int32_t      numCtuInHeight;
    int32_t      numCtuInWidth;
};

class TComSampleAdaptiveOffset
{
public:

    // Offsets per type, quadtree partitions of 1..5 levels, and (2 + sign sum) -> edge category.
    static const int m_numClass[MAX_NUM_SAO_TYPE];
    static const int m_numCulPartsLevel[SAO_MAX_DEPTH + 1];
    static const int m_eoTable[5];

    TComSampleAdaptiveOffset();
    virtual ~TComSampleAdaptiveOffset();
    TComSampleAdaptiveOffset(const TComSampleAdaptiveOffset&) = delete;
    TComSampleAdaptiveOffset& operator=(const TComSampleAdaptiveOffset&) = delete;

    // Geometry of the pictures to filter and the working buffers; false when allocation fails.
    bool create(int picWidth, int picHeight, int ctuWidth, int ctuHeight);
    void destroy();

    // The picture whose reconstruction is filtered and whose coding data is read.
    void createPicSaoInfo(TComPic* pic) { m_pic = pic; }

    // Sizes a picture's record for this geometry; false (and the record emptied) when allocation fails.
    bool allocSaoParam(SAOParam* param) const;
    static void freeSaoParam(SAOParam* param);
    void initSAOParam(SAOParam* param, int level, int row, int col, int parent,
                      int startX, int endX, int startY, int endY, int plane) const;
    void resetSAOParam(SAOParam* param) const;
    void resetLcuPart(SaoLcuParam* lcuParams) const;
    static void resetSaoUnit(SaoLcuParam* unit);
    static void copySaoUnit(SaoLcuParam* dst, const SaoLcuParam* src);
    static int convertLevelRowCol2Idx(int level, int row, int col);

    // Writes the leaves of the quadtree below partIdx into the per-CTU records of the plane.
    void convertQT2SaoUnit(SAOParam* param, int partIdx, int plane) const;
    void convertOnePart2SaoUnit(SAOParam* param, int partIdx, int plane) const;

    // Applies SAO in place: to the whole plane, or to one CTU row (rows of a plane in order from 0).
    void processSaoUnitAll(SaoLcuParam* lcuParams, bool oneUnitFlag, int plane);
    void processSaoUnitRow(SaoLcuParam* lcuParams, int ctuRow, int plane);
    // The same row in two steps: the lines that the deblocking of the next row leaves alone
    // (all but the last 4 luma / 2 chroma lines of a CTU, which it reads or changes), then the
    // rest once that deblocking is done. The rest of row r comes before the first part of row r + 1.
    void processSaoUnitRowUpper(SaoLcuParam* lcuParams, int ctuRow, int plane);
    void processSaoUnitRowLower(SaoLcuParam* lcuParams, int ctuRow, int plane);
    // Lines of a CTU row's upper part, in plane lines (chroma: half, rounded down): by default
    // those that the deblocking of the row below leaves alone.
    int upperLines(int plane) const { return plane ? m_upperLumaLines / 2 : m_upperLumaLines; }
    void setUpperLumaLines(int lines) { m_upperLumaLines = lines; }
    // Lines firstLine .. endLine - 1 of one CTU with the tables of the current record; `above`
    // (the pre-SAO line above, picture wide) and the saved left column supply the neighbours
    // already filtered.
    void processSaoCu(int ctuAddr, int typeIdx, int plane, int firstLine, int endLine, const pixel* above);

    // Puts back the samples of PCM CUs (when the sequence keeps PCM out of the loop filters) and of
    // lossless CUs, in the whole picture or in one CTU row.
    void PCMLFDisableProcess(TComPic* pic);
    void PCMLFDisableRow(TComPic* pic, int ctuRow);
    void xPCMCURestoration(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth);
    void xPCMSampleRestoration(TComDataCU* cu, uint32_t absPartIdx, uint32_t depth, int plane);

    int getMaxSplitLevel() const { return m_maxSplitLevel; }
    int getNumTotalParts() const { return m_numTotalParts; }
    int getNumCtuInWidth() const { return m_numCtuInWidth; }
    int getNumCtuInHeight() const { return m_numCtuInHeight; }

protected:

    TComPic* m_pic = nullptr;
    int m_picWidth = 0;
    int m_picHeight = 0;
    int m_ctuWidth = 0;
    int m_ctuHeight = 0;
    int m_upperLumaLines = 0;
    int m_numCtuInWidth = 0;
    int m_numCtuInHeight = 0;
    int m_maxSplitLevel = 0;
    int m_numTotalParts = 0;
    int m_offsetBitIncrease[3] = {};

    // Final value of every sample value for the current band-offset record, and the offset of
    // every (2 + sign sum) for the current edge-offset record.
    pixel m_offsetBo[PIXEL_MAX + 1];
    int   m_offsetEo[5];

    // Signs of the row above (and of the next row, for the diagonal classes), width + 2 entries
    // with one entry of room on the left.
    int8_t* m_upBuff1 = nullptr;
    int8_t* m_upBuff2 = nullptr;
    // Pre-SAO samples of the line above the current CTU row, per plane; the second buffer receives
    // the current row's last line for the next row.
    pixel* m_tmpU1[3] = {};
    pixel* m_tmpU2[3] = {};
    // Pre-SAO last line of the upper part of the current CTU row, per plane, for its lower part.
    pixel* m_tmpMid[3] = {};
    // Pre-SAO right-most column of the previous CTU (CTU height + 1 samples), and the current CTU's
    // for the next one.
    pixel* m_tmpL1 = nullptr;
    pixel* m_tmpL2 = nullptr;

    // Plane geometry: sample pointer of the CTU, stride, and the CTU's rectangle in the plane.
    struct CtuArea
    {
        pixel* rec;
        int    stride;
        int    x0, y0, width, height;
        int    picWidth, picHeight;
    };
    CtuArea xCtuArea(int ctuAddr, int plane) const;
    static pixel* xPlaneOrigin(TComPic* pic, bool original, int plane);

private:

    // Lines firstLine .. endLine - 1 of every CTU of the row (endLine beyond a CTU's height: all).
    void xProcessSaoRow(SaoLcuParam* lcuParams, bool oneUnitFlag, int ctuRow, int plane, int firstLine, int endLine);
    void xSaveRightColumn(const CtuArea& area, int firstLine, int endLine, pixel* dst) const;
    void xBuildTables(const SaoLcuParam& unit, int plane);
};

} // namespace ovra

#endif // OVRA_TCOMSAMPLEADAPTIVEOFFSET_H
