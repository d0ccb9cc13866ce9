// SAO parameter estimation: per-class statistics of the original minus the deblocked reconstruction,
// offsets and types chosen by rate-distortion cost with rates measured by the CABAC syntax coder in
// counting mode; per CTU with merges (CTU mode) or per leaf of a picture quadtree (picture mode).
#ifndef OVRA_TENCSAMPLEADAPTIVEOFFSET_H
#define OVRA_TENCSAMPLEADAPTIVEOFFSET_H

#include "TComSampleAdaptiveOffset.h"
#include "TEncBinCABACCounter.h"
#include "TEncSbac.h"

namespace ovra {

class TEncEntropy;

class TEncSampleAdaptiveOffset : public TComSampleAdaptiveOffset
{
public:

    // Coder-state slots per quadtree depth.
    enum { SLOT_CURR_BEST = 0, SLOT_NEXT_BEST = 1, SLOT_TEMP_BEST = 2, NUM_CODER_SLOTS = 3 };

    using ClassStats = int64_t[MAX_NUM_SAO_TYPE][SAO_MAX_CLASS];

    TEncEntropy* m_entropy = nullptr;
    TEncSbac     m_rdCoders[SAO_MAX_DEPTH + 1][NUM_CODER_SLOTS];
    TEncSbac*    m_goOnCoder = nullptr;
    TEncBinCABACCounter m_rdCounters[SAO_MAX_DEPTH + 1][NUM_CODER_SLOTS];

    ClassStats* m_classCount = nullptr;     // [slot]
    ClassStats* m_classOffset = nullptr;
    ClassStats* m_classDiffSum = nullptr;
    ClassStats (*m_preDblkCount)[3] = nullptr;   // [CTU][plane]
    ClassStats (*m_preDblkDiffSum)[3] = nullptr;
    int64_t (*m_typeDist)[MAX_NUM_SAO_TYPE] = nullptr;  // [slot]
    int64_t (*m_typeRate)[MAX_NUM_SAO_TYPE] = nullptr;
    double  (*m_typeCost)[MAX_NUM_SAO_TYPE] = nullptr;
    double*  m_bestCost = nullptr;
    int64_t* m_offDist = nullptr;
    int32_t* m_bestType = nullptr;

    int32_t m_offsetLimit[2] = { 8, 8 };    // luma, chroma: magnitudes stay below
    double  m_lambdaLuma = 0;
    double  m_lambdaChroma = 0;

    // Copies of --sao-lcu-opt and --sao-lcu-bounds.
    bool m_saoLcuBasedOptimization = true;
    bool m_saoLcuBoundary = false;

    TEncSampleAdaptiveOffset();
    ~TEncSampleAdaptiveOffset() override;

    // After create(): statistics for every slot and CTU and the coder-state slots; false when an
    // allocation fails.
    bool createEncBuffer();
    void destroyEncBuffer();

    void resetStats();
    void startSaoEnc(TComPic* pic, TEncEntropy* entropy, TEncSbac* coder);
    void endSaoEnc();

    // CTU mode. Every picture starts with luma and chroma SAO on: nothing carries over from the
    // pictures before, whose decisions may or may not be complete depending on how many frame
    // encoders run, so that the stream never depends on that number.
    void rdoSaoUnitRowInit(SAOParam* param);
    void rdoSaoUnitRow(SAOParam* param, int ctuRow);
    void calcSaoStatsRowCus_BeforeDblk(TComPic* pic, int ctuRow);

    // Picture mode: decides the luma quadtree, converts it to CTU records and applies it.
    void SAOProcess(SAOParam* param);

    void calcSaoStatsCu(int ctuAddr, int slot, int plane);
    void saoComponentParamDist(bool allowMergeLeft, bool allowMergeUp, SAOParam* param, int ctuAddr, int upAddr,
                               int leftAddr, int plane, double lambda, SaoLcuParam candidates[2], double distortions[3]);
    void sao2ChromaParamDist(bool allowMergeLeft, bool allowMergeUp, SAOParam* param, int ctuAddr, int upAddr,
                             int leftAddr, double lambda, SaoLcuParam cbCandidates[2], SaoLcuParam crCandidates[2],
                             double distortions[3]);
    void getSaoStats(SaoQTPart* parts, int plane);
    void rdoSaoOnePart(SaoQTPart* parts, int partIdx, double lambda, int plane);
    void runQuadTreeDecision(SaoQTPart* parts, int partIdx, double& costFinal, int maxLevel, double lambda, int plane);
    void disablePartTree(SaoQTPart* parts, int partIdx);
    void assignSaoUnitSyntax(SaoLcuParam* ctuParams, const SaoQTPart* parts, bool& oneUnitFlag);
    // direction 0: the neighbour above, 1: the neighbour on the left.
    static void checkMerge(SaoLcuParam* current, const SaoLcuParam* neighbour, int direction);

    // Rate-distortion refinement of a class's rounded offset toward 0 (count and difference sum of
    // the class); *dist and *cost receive the winner's estimates.
    static int32_t estIterOffset(int typeIdx, double lambda, int32_t offset, int64_t count, int64_t diffSum,
                                 int bitIncrease, int32_t* dist, double* cost, int offsetThreshold);

private:

    // Offsets of every class of one type on one slot, and the type's estimated distortion; for band
    // offset also the chosen start band.
    int64_t xTypeOffsetsAndDist(int slot, int typeIdx, int plane, double lambda, int* bandPosition);
    // A record of one type with the offsets chosen on the slot.
    void xMakeUnit(SaoLcuParam* unit, int slot, int typeIdx, int bandPosition) const;
    // Estimated distortion of a neighbour's parameters on the plane's statistics (CTU mode).
    int64_t xMergeDist(int plane, const SaoLcuParam& neighbour) const;
    // Bits of an offset record (and of a Cr record after a Cb one) from depth 0's temporary best.
    uint32_t xOffsetBits(SaoLcuParam* first, int firstPlane, SaoLcuParam* cr);
    void xAddClassStats(int64_t (*count)[SAO_MAX_CLASS], int64_t (*diffSum)[SAO_MAX_CLASS], int ctuAddr, int plane,
                        bool beforeDeblocking);
    // Adds the statistics of one type over columns x0..x1 - 1 and rows y0..y1 - 1 of the CTU.
    void xAddBlockStats(int64_t* typeCount, int64_t* typeDiff, int type, const pixel* rec, const pixel* org,
                        intptr_t stride, int x0, int x1, int y0, int y1) const;
};

} // namespace ovra

#endif // OVRA_TENCSAMPLEADAPTIVEOFFSET_H
