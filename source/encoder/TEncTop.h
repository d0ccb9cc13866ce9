// The encoder top: run statistics, the thread-pool reference and the
// per-call pipeline step.
#ifndef OVRA_TENCTOP_H
#define OVRA_TENCTOP_H

#include "common.h"
#include "AccessUnit.h"
#include "DPB.h"
#include "FrameEncoder.h"
#include "HrdTiming.h"
#include "Lookahead.h"
#include "ParameterSets.h"
#include "RateControl.h"
#include "TEncCfg.h"

#include <list>
#include <memory>
#include <mutex>
#include <vector>

// Squared Lagrange multiplier per QP, in units of 1/256.
extern const int32_t ovra_lambda2_tab[52];

namespace ovra {

class TComPic;
class ThreadPool;

class TEncTop : public TEncCfg
{
public:
    // Quality and size sums of one group of pictures (all, I, P or B).
    struct Statistics
    {
        double   m_psnrSumY;
        double   m_psnrSumU;
        double   m_psnrSumV;
        double   m_bitsSum;
        uint32_t m_count;
        double   m_qpSum;   // slice QPs
        int      m_qpMin;
        int      m_qpMax;
        double   m_ssimSum;   // luma SSIM, when measured
        uint64_t m_ssdSum[3]; // Y, Cb, Cr: for the PSNR of the whole group's error
        uint64_t m_lumaSamples;
    };

    int          m_profile;      // 1 Main, 2 Main10, 3 Main Still Picture
    int          m_level;        // general_level_idc, 30 x level
    int          m_levelTier;    // 0 Main, 1 High
    const char*  m_levelName = "";      // the level as written ("3.1")
    uint64_t     m_levelMaxBitrate = 0; // kbit/s the level and tier allow
    ThreadPool*  m_threadPool;

    TEncTop();
    virtual ~TEncTop() { destroy(); }

    // Fails the process when the primitive table is not set up; no encoder can run without it.
    void create();
    // Starts the frame encoders; false when one cannot be started.
    bool init();
    // Finishes the pictures in flight (their output is dropped) and frees everything.
    void destroy();

    // Bytes the pictures of these settings take at most: those waiting in the lookahead (source and
    // lowres only) and those being encoded or kept as references (with their coding data).
    static int64_t estimatePictureMemory(const ovra_param_t& param, int referencePictures);
    // The physical memory, or the address-space limit when that is lower; 0 when unknown.
    static int64_t availableMemory();

    // The sequence-level decisions that the parameter sets of every frame encoder share.
    SequenceConfig getSequenceConfig() const;

    // Writes the stream headers into the access unit; 0 on success.
    int getStreamHeaders(AccessUnit& accessUnit);

    // Accepts at most one picture and returns the number of pictures completed by this call (0 or
    // 1; -1 when no picture could be allocated for the input). A flush call returns 0 only when no
    // picture is left in the encoder.
    int encode(bool flush, const ovra_picture_t* picIn, ovra_picture_t* picOut, AccessUnit& accessUnit);

    // Waits for the pictures still being encoded after an aborted encode (their output is
    // dropped), so that nothing runs while the statistics are read.
    void finishPicturesInFlight();
    // Sets of coding data allocated so far: bounded by the pictures encoded or referenced at once,
    // not by the lookahead's depth.
    int codingDataCreated() const { return m_codingDataCreated; }
    // Pictures accepted and not output yet (queued or in flight).
    int picturesNotOutput() const { return m_pocLast + 1 - (int)m_globalStats.m_count; }
    // Prints the per-type and global statistics; returns the global PSNR (0 without pictures).
    double printSummary();
    // Mean luma SSIM of all pictures output; -1 when SSIM is not measured.
    double globalSsim();

    // Measures the finished picture against its source, appends its hash SEI when asked for,
    // adds it to the statistics and returns its size in bits (SEI units not counted).
    double calculateHashAndPSNR(TComPic* pic, AccessUnit& accessUnit);

protected:
    std::list<TComPic*> m_freeList;
    std::list<TComPic*> m_spareCodingData;  // holders of coding data no picture uses at present
    std::vector<std::unique_ptr<FrameEncoder>> m_frameEncoders;
    std::unique_ptr<Lookahead> m_lookahead;
    std::unique_ptr<DPB> m_dpb;
    std::unique_ptr<RateControl> m_rateControl;

    std::mutex m_statLock;
    Statistics m_globalStats;
    Statistics m_statsI;
    Statistics m_statsP;
    Statistics m_statsB;
    int        m_pocLast;     // POC of the last accepted input picture
    int        m_curEncoder;  // frame encoder asked next
    bool       m_lostPicture; // a frame encoder ran out of memory; every later call fails
    int        m_codingDataCreated;
    bool       m_bufferHeadersCounted = false;  // the rate cap's model has had the stream headers
    HrdTiming  m_hrdTiming;  // the buffering and timing SEI of a rate cap

private:
    // A new picture with the buffers of a picture waiting in the lookahead; null when memory runs out.
    TComPic* xAllocatePicture();
    // A recycled picture leaves its coding data for the next picture to be encoded: pictures that
    // wait in the lookahead hold only their source and lowres data.
    void xSpareCodingData(TComPic* pic);
    // Coding data for a picture about to be encoded: spare or new; false when memory runs out.
    bool xGiveCodingData(TComPic* pic);
    // Starts the lookahead's next picture, if it has one, on the idle encoder; false when none.
    bool xStartNextPicture(FrameEncoder* encoder);
    // Puts the access unit delimiter (--aud) and, at key pictures, the parameter sets
    // (--repeat-headers) in front of a finished picture's units, unless the stream headers
    // handed out before the first picture carry them already.
    void xAddPrefixUnits(TComPic* pic, AccessUnit& accessUnit);

    uint32_t m_picturesOutput = 0;
    bool     m_headersBeforeFirst = false;    // the stream headers came before the first picture
    bool     m_delimiterBeforeFirst = false;  // and opened its access unit with a delimiter
    // Bits of an output picture's access unit in the byte stream, start codes included, for the
    // rate cap's buffer model.
    int64_t xBufferBits(const AccessUnit& accessUnit);
};

} // namespace ovra

#endif // OVRA_TENCTOP_H
