// Compresses one picture at a time on a thread of its own: the CTU rows run as a wavefront on the
// thread pool (or in order on this thread), the frame filter follows them, and the slice is then
// coded into one substream per row and packed into the picture's access unit.
#ifndef OVRA_FRAMEENCODER_H
#define OVRA_FRAMEENCODER_H

#include "AccessUnit.h"
#include "CTURow.h"
#include "FrameFilter.h"
#include "ResidualStore.h"
#include "RowRateControl.h"
#include "TComParameterSets.h"
#include "TEncBinCABAC.h"
#include "TEncCavlc.h"
#include "TEncEntropy.h"
#include "TEncSbac.h"
#include "threading.h"
#include "WeightPredAnalysis.h"
#include "wavefront.h"

#include <atomic>
#include <memory>

namespace ovra {

class TComPic;
class TEncTop;

class FrameEncoder : public WaveFront, public Thread
{
public:
    // Without a pool every row is compressed in order on the encoder's own thread.
    explicit FrameEncoder(ThreadPool* pool);
    ~FrameEncoder() override { destroy(); }

    // Creates the rows, the filter and the parameter sets and starts the thread; false when
    // memory or the thread cannot be had.
    bool init(TEncTop* top, int rowCount);

    // Finishes the picture in hand (if any), then stops the thread and frees the rows.
    void destroy();

    // Sets up the slice of the picture this encoder is given next: type, QP, lambdas.
    void initSlice(TComPic* pic, bool forcedIntra, int gopIdx);

    // Sets the slice QP from `qp` (rounded, at most 51) and the multipliers that follow from it
    // for the picture's place in the GOP.
    void computeLambdaForQp(double qp);

    // Starts compressing the picture given by initSlice.
    void startCompressFrame() { m_enableEvent.trigger(); }

    // Waits for the picture in hand, moves its NAL units to the end of accessUnit and returns it;
    // nullptr when no picture is in hand.
    TComPic* getEncodedPicture(AccessUnit& accessUnit);
    // Waits for the picture in hand (if any) and lets go of it and its NAL units: the encode is
    // being closed without collecting it.
    void dropPictureInHand();
    // Whether a picture is in hand, being encoded or finished but not yet collected.
    bool holdsPicture() const { return m_pic != nullptr; }
    // The picture last collected could not be coded for want of memory; its output is empty.
    bool lostPicture() const { return m_outOfMemory; }

    // Appends the VPS, SPS and PPS; 0 on success.
    int getStreamHeaders(AccessUnit& accessUnit);

    // Multipliers for the slice QP: per row the Cb and Cr distortion weights and the search
    // lambdas, and the lambdas of the SAO decisions.
    void setLambdas(int qp, double lambda, double cbWeight, double crWeight);

    void processRow(int row) override;
    void threadMain() override;

    TComSPS m_sps;
    TComPPS m_pps;

    // Microseconds spent in the CTU decisions and in the slice coding since the encoder started.
    std::atomic<int64_t> m_analysisTime{0};
    std::atomic<int64_t> m_entropyTime{0};
    FrameFilter m_frameFilter;
    RowRateControl m_rowRateControl;  // the rate cap's QP of each row of the picture in hand

    // Adds the luma area of each type of leaf CU (TEncCu::CuType) that this encoder's rows decided.
    void addCuTypeArea(uint64_t area[TEncCu::CU_TYPES]) const;

private:
    WeightPredAnalysis m_weightAnalysis;

    void xCompressFrame();
    void xCompressCTURows();
    // Waits until every reference picture has the rows that CTU row `row` may read: two rows
    // more than the row's own index (all of them for the last rows).
    void xWaitForReferenceRows(int row);
    // Luma lines of each reference that row may read with --ref-wait-lines, else 0 (whole rows).
    int xRefLineLimit(int row) const;
    // Compresses the row from where it stopped; false when it stops again before its end (the
    // row above or a lower queued row enqueues it again), true at its end or once the picture is
    // abandoned.
    bool xCompressRow(int row);
    // The row of an abandoned picture counts as compressed, and the row below is let run (to
    // pass without work too).
    void xAbandonRow(int row);
    // Row `row` has been compressed: hands the rows it completes to the filter.
    void xRowCompleted(int row);
    void xEncodeSlice();
    // The SAO syntax of one CTU: merge flags, then the parameters of every plane in use.
    void xEncodeSao(TEncSbac& coder, TEncEntropy& entropy, uint32_t addr);
    // Motion references of the slice's lists, and the source plane of every row's motion search.
    void xSetMotionReferences();
    void xReleaseReferences();

    TEncTop*     m_top = nullptr;
    TEncSbac     m_sbacCoder;      // the slice's initial contexts for every row
    TEncBinCABAC m_binCoderCABAC;
    TComBitCounter m_bitCounter;
    TEncCavlc    m_cavlcCoder;
    TEncEntropy  m_entropyCoder;

    TComPic*     m_pic = nullptr;
    bool         m_outOfMemory = false; // set by this encoder's thread, read after m_doneEvent
    int          m_gopIdx = 0;     // GOP entry of the picture in hand
    AccessUnit   m_accessUnit;
    ResidualStore m_residualStore; // lent to the picture in hand while it is coded
    std::unique_ptr<CTURow[]> m_rows;
    std::unique_ptr<TComOutputBitstream[]> m_substreams;
    int          m_numRows = 0;
    int          m_ctusPerRow = 0;
    bool         m_usePool = false;  // rows run as a wavefront on the pool
    std::atomic<int32_t> m_completedRows{0};
    std::atomic<bool>    m_rowFailed{false}; // a row of the picture in hand ran out of memory

    Event        m_enableEvent;
    Event        m_doneEvent;
    Event        m_rowsCompleteEvent;
    std::atomic<bool> m_threadActive{false};
};

} // namespace ovra

#endif // OVRA_FRAMEENCODER_H
