// The encoder top: the picture pool, the pipeline step of each call and the run statistics.
#include "TEncTop.h"
#include "AccessUnitDelimiter.h"
#include "HdrMetadata.h"
#include "OutputNALUnit.h"
#include "PictureDigest.h"
#include "PictureQuality.h"
#include "Propagation.h"
#include "QpAdaptation.h"
#include "SEIWriter.h"
#include "TComPic.h"
#include "TComRom.h"
#include "primitives.h"
#include "threadpool.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace ovra;

// QP 0..49 follow the encoder's tuning; QP 50 and 51 continue with steps of 2^(1/3).
const int32_t ovra_lambda2_tab[52] =
{
    14, 18, 23, 30, 39, 50, 64, 83, 106, 137, 176, 226, 291, 374, 480, 617, 794, 1020, 1311, 1686,
    2165, 2783, 3576, 4594, 5904, 7586, 9747, 12524, 16094, 20679, 26571, 34143, 43871, 56371, 72432,
    93070, 119587, 153661, 197441, 253697, 325982, 418861, 538203, 691549, 888585, 1141764, 1467077,
    1885077, 2422177, 3112305, 3921259, 4940476
};

// The last picture order count starts at -1 because encode() increments it before use, so the
// first input picture gets 0.
TEncTop::TEncTop()
    : m_profile(0)
    , m_level(0)
    , m_levelTier(0)
    , m_threadPool(nullptr)
    , m_globalStats()
    , m_statsI()
    , m_statsP()
    , m_statsB()
    , m_pocLast(-1)
    , m_curEncoder(0)
    , m_lostPicture(false)
    , m_codingDataCreated(0)
{
}

// m_threadPool must be set beforehand, as the frame encoders receive it here. The check on one
// function pointer catches a program that has not set up its primitives, which would otherwise
// fail at the first call through a null pointer.
void TEncTop::create()
{
    if (!primitives.sad[BLK_4x4])
    {
        fprintf(stderr, "Primitives must be initialized before encoder is created\n");
        exit(1);
    }
    // At least one frame encoder must exist: the others methods use the first without a test, and
    // encode() takes its turn index modulo their number.
    int count = std::max(m_param.frameNumThreads, 1);
    for (int i = 0; i < count; i++)
        m_frameEncoders.emplace_back(new FrameEncoder(m_threadPool));
    m_lookahead.reset(new Lookahead(this));
    m_dpb.reset(new DPB(this));
    m_rateControl.reset(new RateControl(m_param));
}

namespace {

// Sets up one frame encoder on a thread of its own.
class FrameEncoderSetup : public Thread
{
public:
    // Holds references only, so the encoder and the top must outlive the set-up; init() ensures
    // this by collecting each result before it returns.
    FrameEncoderSetup(FrameEncoder& encoder, TEncTop& top, int rows) : m_encoder(encoder), m_top(top), m_rows(rows) {}

    void threadMain() override
    {
        try
        {
            m_done = m_encoder.init(&m_top, m_rows);
        }
        catch (...)
        {
            // An exception cannot reach the starting thread by itself. It is kept here and thrown
            // again by result() on the thread that asks.
            m_failure = std::current_exception();
        }
    }

    // Waits for the set-up; rethrows what it threw.
    bool result()
    {
        // The members may be read without a lock only after this, when the thread no longer writes
        // them.
        stop();
        if (m_failure)
            std::rethrow_exception(m_failure);
        return m_done;
    }

private:
    FrameEncoder&      m_encoder;
    TEncTop&           m_top;
    int                m_rows;
    bool               m_done = false;
    std::exception_ptr m_failure;
};

} // namespace

bool TEncTop::init()
{
    // Rounds up so that a partial row at the bottom counts: 1080 lines with 64-line CTUs give
    // (1080 + 63) / 64 = 17 rows.
    int rows = (m_param.sourceHeight + (int)g_maxCUHeight - 1) / (int)g_maxCUHeight;
    // The coding tools of a frame encoder are many zeroed buffers, slow to set up for large
    // pictures: the encoders after the first are set up side by side on threads of their own
    // (on this thread when one cannot be started).
    std::vector<std::unique_ptr<FrameEncoderSetup>> setups;
    // Starts at 1 because the first encoder is set up on the calling thread, while the others are
    // at work.
    for (size_t i = 1; i < m_frameEncoders.size(); i++)
    {
        setups.emplace_back(new FrameEncoderSetup(*m_frameEncoders[i], *this, rows));
        if (!setups.back()->start())
            setups.back()->threadMain();
    }
    bool done = m_frameEncoders[0]->init(this, rows);
    // result() stands before the && so that it is called for each encoder, even after one has
    // failed; the other order would skip the remaining waits.
    for (auto& setup : setups)
        done = setup->result() && done;
    if (!done)
        return false;
    // Needs the SPS of the first encoder, which its init() has filled.
    initVPS(m_vps, m_frameEncoders[0]->m_sps);

    const int64_t needed = estimatePictureMemory(m_param, (int)m_maxDecPicBuffering[0]);
    const int64_t available = availableMemory();
    // Zero available means the amount is unknown and gives no warning. The encode goes on in
    // either case, since the need is only an estimate.
    if (available > 0 && needed > available)
        ovra_log(&m_param, OVRA_LOG_WARNING,
                 "the pictures of these settings need about %lld MB (--rc-lookahead %d, %d frame threads), more than "
                 "the %lld MB this process may use: the encode may run out of memory\n",
                 (long long)(needed >> 20), m_param.lookaheadLength, m_param.frameNumThreads,
                 (long long)(available >> 20));
    return true;
}

// Returns bytes. Pictures still waiting need their planes and the half-size copies for the
// lookahead; those being coded or referenced need reconstruction and coding data as well. For
// 1920x1080 with 64x64 CTUs a waiting picture takes 3968000 + 3136000 bytes, about 7 MB, and the
// coding part adds about 14 MB.
int64_t TEncTop::estimatePictureMemory(const ovra_param_t& param, int referencePictures)
{
    const int64_t width = param.sourceWidth, height = param.sourceHeight;
    const int64_t margin = param.maxCUSize + 16;
    // The first product is luma with a margin on each side. The second is both chroma planes
    // together, each with the full margin left and right and half of it above and below.
    const int64_t planes = (width + 2 * margin) * (height + 2 * margin) + (width + 4 * margin) * (height / 2 + margin);
    // Four planes of half width and height, with the row length rounded up to a multiple of 32:
    // 960 + 160 = 1120 is one already.
    const int64_t lowres = 4 * (((width / 2 + 2 * margin) + 31) & ~31) * (height / 2 + 2 * margin);
    const int64_t waiting = planes + lowres;
    // CTU records, motion fields and reconstruction: about five bytes per sample besides the planes.
    const int64_t coding = planes + 5 * width * height;
    const int64_t queued = param.lookaheadLength + 8; // the lookahead and the GOP (at most 8) it has released
    // Besides the pictures in the frame encoders and the references, one more is allowed for.
    const int64_t inUse = param.frameNumThreads + referencePictures + 1;
    return queued * waiting + inUse * (waiting + coding);
}

// Returns the smaller of physical memory and the address-space limit of the process, or 0 if
// neither is known.
int64_t TEncTop::availableMemory()
{
#ifdef _WIN32
    return 0;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, hence the tests. The widening before the product keeps it
    // from overflowing where long has 32 bits.
    int64_t available = pages > 0 && pageSize > 0 ? (int64_t)pages * pageSize : 0;
    struct rlimit limit;
    // An unlimited setting says nothing about the machine and is passed over. A real limit counts
    // if it is lower, or if the physical size is unknown.
    if (!getrlimit(RLIMIT_AS, &limit) && limit.rlim_cur != RLIM_INFINITY &&
        (available == 0 || (int64_t)limit.rlim_cur < available))
        available = (int64_t)limit.rlim_cur;
    return available;
#endif
}

// A snapshot for setting up the stream headers. The reference sets are handed over as a pointer to
// a member, so the result must not be used after this object is gone.
SequenceConfig TEncTop::getSequenceConfig() const
{
    SequenceConfig config;
    config.profileIdc = m_profile;
    config.levelIdc = m_level;
    config.tierFlag = m_levelTier;
    config.maxDecPicBuffering = m_maxDecPicBuffering[0];
    config.numReorderPics = m_numReorderPics[0];
    config.defaultRefCount = getDefaultRefCount();
    config.maxCUDepth = g_maxCUDepth;
    config.addCUDepth = g_addCUDepth;
    config.conformanceWindow = m_conformanceWindow;
    // Layers count from 0, so a top layer of 2 makes three sub-layers. Without a placed structure
    // there is one.
    config.subLayers = m_placedStructure ? (uint32_t)m_topLayer + 1 : 1;
    config.referenceSets = &m_spsReferenceSets;
    return config;
}

void TEncTop::destroy()
{
    // Frame encoders finish their pictures on the pool, so they go before the pool is released.
    m_frameEncoders.clear();
    // The lists hold plain pointers, so dropping a list would leak its pictures. Clearing it after
    // the deletes leaves no stale pointers behind.
    auto freeAll = [](std::list<TComPic*>& pictures)
    {
        for (TComPic* pic : pictures)
            delete pic;
        pictures.clear();
    };
    // The lookahead does not exist if create() has not run. Its queues are emptied before it is
    // reset, while they can still be reached.
    if (m_lookahead)
    {
        freeAll(m_lookahead->m_inputQueue);
        freeAll(m_lookahead->m_outputQueue);
    }
    freeAll(m_freeList);
    freeAll(m_spareCodingData);
    m_lookahead.reset();
    m_dpb.reset();
    m_rateControl.reset();
    if (m_threadPool)
        m_threadPool->release();
    m_threadPool = nullptr;
}

void TEncTop::finishPicturesInFlight()
{
    for (auto& encoder : m_frameEncoders)
        encoder->dropPictureInHand();
}

// May be called before the first picture or later. The two marks set in the early case tell
// xAddPrefixUnits what the first access unit already has, so that delimiter and headers are not
// written twice.
int TEncTop::getStreamHeaders(AccessUnit& accessUnit)
{
    // Before the first picture the headers belong to its access unit, so the delimiter goes first.
    if (!m_picturesOutput)
    {
        m_headersBeforeFirst = true;
        if (m_param.aud)
        {
            writeAccessUnitDelimiter(accessUnit, SLICE_I);  // the first picture is intra
            m_delimiterBeforeFirst = true;
        }
    }
    return m_frameEncoders[0]->getStreamHeaders(accessUnit);
}

// Must run exactly once per output picture, as it counts them to recognise the first. The units
// are gathered in their stream order, delimiter, headers, timing, HDR metadata, and then placed
// before the coded slices together; adding them singly at the front would reverse them.
void TEncTop::xAddPrefixUnits(TComPic* pic, AccessUnit& accessUnit)
{
    const bool first = m_picturesOutput++ == 0;
    const TComSlice* slice = pic->getSlice();
    AccessUnit prefix;
    if (m_param.aud && !(first && m_delimiterBeforeFirst))
        writeAccessUnitDelimiter(prefix, slice->m_sliceType);
    // Headers are repeated at random access pictures only, so that a decoder can start there
    // without having seen the beginning of the stream.
    if (m_param.repeatHeaders && slice->getRapPicFlag() && !(first && m_headersBeforeFirst))
        m_frameEncoders[0]->getStreamHeaders(prefix);
    m_hrdTiming.addTimingUnit(*slice, m_rateControl->vbv().fill(), prefix);
    if (slice->getRapPicFlag())
        writeHdrMetadata(m_param, prefix);
    accessUnit.splice(accessUnit.begin(), prefix);
}

// Gives the size the decoder's buffer has to take in, which includes SEI units and start codes.
// Two units of 100 and 50 bytes count as 8 * (104 + 54) = 1264 bits.
int64_t TEncTop::xBufferBits(const AccessUnit& accessUnit)
{
    // Each unit as the stream carries it, after a four-byte start code; the stream headers come
    // with the first picture.
    AccessUnit headers;
    // The headers go to a list of their own, so counting them does not change the access unit that
    // is output.
    if (!m_bufferHeadersCounted)
        m_frameEncoders[0]->getStreamHeaders(headers);
    m_bufferHeadersCounted = true;
    int64_t bytes = 0;
    const AccessUnit* units[] = { &headers, &accessUnit };
    for (const AccessUnit* unit : units)
        for (const EscapedNALUnit& nal : *unit)
            bytes += 4 + (int64_t)nal.m_bytes.size();
    return 8 * bytes;
}

// Returns 1 with a finished picture in accessUnit, 0 without one and -1 on failure. A call takes
// in at most one picture, collects one from the frame encoder whose turn it is and gives that
// encoder the next picture from the lookahead. picIn may be null, and so may picOut if the
// reconstruction is not wanted.
int TEncTop::encode(bool flush, const ovra_picture_t* picIn, ovra_picture_t* picOut, AccessUnit& accessUnit)
{
    // After a lost picture nothing that follows it in coding order can be output correctly.
    if (m_lostPicture)
        return -1;
    // Pictures recycled by earlier calls hand their coding data on; not those of this call, since
    // the caller reads the reconstruction of the picture output until the next call.
    for (TComPic* pic : m_freeList)
        xSpareCodingData(pic);
    if (picIn)
    {
        TComPic* pic;
        // Used pictures are taken before new ones are allocated, so the pool stops growing once
        // enough of them circulate.
        if (!m_freeList.empty())
        {
            pic = m_freeList.back();
            m_freeList.pop_back();
        }
        else if (!(pic = xAllocatePicture()))
        {
            ovra_log(&m_param, OVRA_LOG_ERROR, "out of memory allocating input picture %d (%dx%d)\n", m_pocLast + 1,
                     m_param.sourceWidth, m_param.sourceHeight);
            return -1;
        }
        // The order count follows the input order, not the coding order. It advances only after
        // the picture has been obtained, so a failed allocation uses up no number.
        pic->getSlice()->m_poc = ++m_pocLast;
        pic->getPicYuvOrg()->copyFromPicture(*picIn, inputWidth(), inputHeight());
        m_lookahead->addPicture(pic);
    }

    const int encoders = (int)m_frameEncoders.size();
    FrameEncoder* current = nullptr;
    TComPic* out = nullptr;
    if (!flush)
    {
        // One encoder is visited per call, in cyclic order. With three encoders, a picture started
        // in one call is collected three calls later, and the output keeps the order in which the
        // pictures were started.
        current = m_frameEncoders[m_curEncoder].get();
        m_curEncoder = (m_curEncoder + 1) % encoders;
        out = current->getEncodedPicture(accessUnit);
    }
    else
    {
        m_lookahead->flush();
        // The idle encoders after the newest picture in flight start pictures before anything is
        // waited for, so that the encoders work in parallel through the flush instead of taking
        // turns. Pictures keep starting in the cyclic order in which they are collected.
        int newest = -1;
        // Example with four encoders, the turn at encoder 1 and pictures in 1 and 2: newest
        // becomes 1, so the loop below tries i = 2 and 3, which are encoders 3 and 0.
        for (int i = 0; i < encoders; i++)
            if (m_frameEncoders[(m_curEncoder + i) % encoders]->holdsPicture())
                newest = i;
        for (int i = newest + 1; i < encoders; i++)
            if (!xStartNextPicture(m_frameEncoders[(m_curEncoder + i) % encoders].get()))
                break;
        // Idle encoders yield nothing and are passed over until one delivers its picture or each
        // has been asked once.
        for (int i = 0; i < encoders && !out; i++)
        {
            current = m_frameEncoders[m_curEncoder].get();
            m_curEncoder = (m_curEncoder + 1) % encoders;
            out = current->getEncodedPicture(accessUnit);
        }
    }

    // The units gathered so far are incomplete and are removed, the picture goes back for reuse,
    // and m_lostPicture makes each later call return -1 at once.
    if (out && current->lostPicture())
    {
        ovra_log(&m_param, OVRA_LOG_ERROR, "out of memory coding picture %d; the pictures after it are dropped\n",
                 out->getPOC());
        accessUnit.clear();
        m_dpb->recycleUnreferenced(out, m_freeList);
        m_lostPicture = true;
        return -1;
    }
    if (out)
    {
        // The caller gets pointers into the reconstruction, not a copy. With 16-bit samples a row
        // length of 2080 samples is reported as 4160 bytes.
        if (picOut)
        {
            TComPicYuv* recon = out->getPicYuvRec();
            // Samples above 8 bits are 16-bit words; strides count bytes.
            picOut->planes[0] = reinterpret_cast<uint8_t*>(recon->getLumaAddr());
            picOut->planes[1] = reinterpret_cast<uint8_t*>(recon->getCbAddr());
            picOut->planes[2] = reinterpret_cast<uint8_t*>(recon->getCrAddr());
            picOut->stride[0] = recon->getStride() * (int)sizeof(pixel);
            picOut->stride[1] = recon->getCStride() * (int)sizeof(pixel);
            picOut->stride[2] = recon->getCStride() * (int)sizeof(pixel);
            picOut->bitDepth = BIT_DEPTH;
            picOut->poc = out->getPOC();
            picOut->qp = out->getSlice()->m_sliceQp;
        }
        // The order matters. Prefix units and the hash have to be in the access unit before
        // xBufferBits measures it, and the picture may be recycled only after its samples have
        // been read for the statistics.
        xAddPrefixUnits(out, accessUnit);
        const double bits = calculateHashAndPSNR(out, accessUnit);
        m_rateControl->rateControlEnd(out->getPOC(), (int64_t)bits, xBufferBits(accessUnit));
        m_dpb->recycleUnreferenced(out, m_freeList);
    }

    // Comes after rateControlEnd, so the next picture is planned with the size of the one just
    // output. The encoder is idle here, because its picture has been collected or it had none.
    if (!xStartNextPicture(current))
        return out ? 1 : 0;

    // A flush that found nothing in flight (input shorter than the lookahead) waits for the
    // picture it has just started: a flush returns 0 only when no picture is left.
    if (flush && !out)
        return encode(true, nullptr, picOut, accessUnit);
    return out ? 1 : 0;
}

// Returns null if memory runs out, whether create() reports it or throws. Both cases meet at the
// delete, which does nothing if the object itself could not be allocated.
TComPic* TEncTop::xAllocatePicture()
{
    TComPic* pic = nullptr;
    try
    {
        pic = new TComPic;
        if (pic->create(m_param.sourceWidth, m_param.sourceHeight, (int)g_maxCUWidth, (int)g_maxCUHeight,
                        (int)g_maxCUDepth, m_conformanceWindow, TComCropWindow(), m_param.bframes, false, false))
            return pic;
    }
    catch (const std::bad_alloc&)
    {
    }
    delete pic;
    return nullptr;
}

// Coding data is needed only from the start of coding, so it is taken from a recycled picture and
// kept for the next one to start. Pictures waiting in the lookahead then do without it. The holder
// is an empty TComPic, and the swap leaves the recycled picture without coding data.
void TEncTop::xSpareCodingData(TComPic* pic)
{
    if (!pic->hasCodingData())
        return;
    TComPic* holder = new (std::nothrow) TComPic;
    if (!holder)
        return; // the picture keeps its coding data and waits with it
    holder->swapCodingData(*pic);
    m_spareCodingData.push_back(holder);
}

// Tries the cheapest source first: data the picture still has, then a spare set, then a new one.
// False means that memory ran out.
bool TEncTop::xGiveCodingData(TComPic* pic)
{
    if (pic->hasCodingData())
        return true;
    if (!m_spareCodingData.empty())
    {
        TComPic* holder = m_spareCodingData.back();
        m_spareCodingData.pop_back();
        pic->swapCodingData(*holder);
        // After the swap the holder has only the empty state the picture came with, so deleting it
        // loses nothing.
        delete holder;
        return true;
    }
    const FrameFilter& filter = m_frameEncoders[0]->m_frameFilter;
    try
    {
        // SAO parameters belong to the set and are allocated only when the filter uses them. All
        // frame encoders share the settings, so the first one's filter can answer for the rest.
        if (pic->createCodingData() && (!filter.usesSao() || pic->getPicSym()->allocSaoParam(&filter.m_sao)))
        {
            m_codingDataCreated++;
            return true;
        }
    }
    catch (const std::bad_alloc&)
    {
    }
    return false;
}

// Takes the next picture in coding order and starts it on an idle encoder. False has two meanings:
// the lookahead has nothing ready, or memory ran out, in which case m_lostPicture is set as well.
bool TEncTop::xStartNextPicture(FrameEncoder* encoder)
{
    if (m_lookahead->m_outputQueue.empty())
        return false;
    TComPic* pic = m_lookahead->m_outputQueue.front();
    m_lookahead->m_outputQueue.pop_front();
    if (!xGiveCodingData(pic))
    {
        ovra_log(&m_param, OVRA_LOG_ERROR, "out of memory allocating the coding data of picture %d\n", pic->getPOC());
        // The picture has left the queue, so without this it would belong to no list and destroy()
        // could not free it.
        m_freeList.push_back(pic);
        m_lostPicture = true;
        return false;
    }
    // With a placed structure the lookahead has already chosen the intra pictures. Otherwise they
    // fall on multiples of the interval: a keyframeMax of 250 gives pictures 0, 250, 500 and so
    // on.
    bool forcedIntra = m_placedStructure ? pic->m_lowres.m_sliceType == SLICE_I
                                         : m_param.keyframeMax == 1 || pic->getPOC() % m_param.keyframeMax == 0;
    encoder->initSlice(pic, forcedIntra, pic->m_lowres.m_gopIdx);
    // The adaptive offsets are computed first and the propagation offsets are added to them, so
    // the two steps cannot change places.
    if (perCuQpEnabled(m_param))
        computeAqOffsets(pic, m_param);
    if (m_param.cuTree)
        addPropagationOffsets(*m_lookahead, pic, propagationGraph(*m_lookahead, pic, m_dpb->m_pictures, m_param.lookaheadLength),
                              m_param);
    m_dpb->prepareEncode(pic);
    if (m_param.rcMode == 0 || m_param.rcMode == 2)
    {
        m_rateControl->rateControlStart(pic, m_lookahead->getEstimatedPictureCost(pic));
        // A picture that wanted a QP above the slice's 51 takes the rest in its CUs' offsets,
        // which lower ones would otherwise pull back below what the picture asked for.
        const double above = m_rateControl->lastQpf() - pic->getSlice()->m_sliceQp;
        if (perCuQpEnabled(m_param) && above > 0.5)
            for (double& offset : pic->m_lowres.m_qpOffsets)
                offset += above;
        // Rate control may have changed the slice QP since initSlice, and the lambda has to match
        // the QP in use.
        encoder->computeLambdaForQp(pic->getSlice()->m_sliceQp);
    }
    const VbvBuffer& vbv = m_rateControl->vbv();
    if (vbv.enabled())
    {
        const int ctu = m_param.maxCUSize;
        // The CTU counts are rounded up, so partial CTUs at the right and bottom edges are
        // included: 1920x1080 with 64x64 CTUs gives 30 by 17.
        encoder->m_rowRateControl.startPicture((m_param.sourceWidth + ctu - 1) / ctu, (m_param.sourceHeight + ctu - 1) / ctu,
                                               lowresCtuCosts(pic, ctu), vbv.plannedBits(), vbv.limitBits());
    }
    // Must be the last step: the encoder begins work on the picture here, so slice, offsets,
    // lambda and row control have to be complete.
    encoder->startCompressFrame();
    return true;
}

// Measures the finished picture, appends its hash if one is wanted and adds the figures to the
// statistics. The result is the picture's size in bits without SEI units, which also serves as the
// rate control's count.
double TEncTop::calculateHashAndPSNR(TComPic* pic, AccessUnit& accessUnit)
{
    // Quality is measured on the caller's picture; the padding is cropped off by every decoder.
    TComPicYuv* recon = pic->getPicYuvRec();
    TComPicYuv* source = pic->getPicYuvOrg();
    const int width = inputWidth();
    const int height = inputHeight();
    const uint64_t lumaSamples = (uint64_t)width * height;

    // One stride is passed for both pictures, so source and reconstruction must have the same
    // layout.
    uint64_t ssdY = computeSSD(source->getLumaAddr(), recon->getLumaAddr(), recon->getStride(), width, height);
    uint64_t ssdU = computeSSD(source->getCbAddr(), recon->getCbAddr(), recon->getCStride(), width / 2, height / 2);
    uint64_t ssdV = computeSSD(source->getCrAddr(), recon->getCrAddr(), recon->getCStride(), width / 2, height / 2);
    double psnrY = computePSNR(ssdY, lumaSamples);
    double psnrU = computePSNR(ssdU, lumaSamples / 4);
    double psnrV = computePSNR(ssdV, lumaSamples / 4);
    const double ssim = m_param.ssim ? computeSSIM(source->getLumaAddr(), recon->getLumaAddr(), recon->getStride(), width, height) : 0;

    TComSlice* slice = pic->getSlice();
    static const char* const hashNames[] = { "MD5", "CRC", "Checksum" };
    static const int digestBytes[] = { 16, 2, 4 };
    std::string digestText;
    // Settings 1, 2 and 3 select MD5, CRC and checksum, and one less indexes both tables above.
    // With other values no unit is written and the text stays empty, which also leaves it out of
    // the log line.
    if (m_param.pictureHash >= 1 && m_param.pictureHash <= 3)
    {
        SEIDecodedPictureHash sei;
        sei.m_method = m_param.pictureHash - 1;
        if (sei.m_method == SEIDecodedPictureHash::MD5)
            calcMD5(*recon, sei.m_digest);
        else if (sei.m_method == SEIDecodedPictureHash::CRC)
            calcCRC(*recon, sei.m_digest);
        else
            calcChecksum(*recon, sei.m_digest);
        digestText = digestToString(sei.m_digest, digestBytes[sei.m_method]);

        OutputNALUnit nal(NAL_UNIT_SUFFIX_SEI);
        nal.m_temporalLayer = (uint32_t)slice->m_temporalId;
        SEIWriter writer;
        writer.writeSEImessage(nal.m_payload, sei, slice->m_sps);
        writeRBSPTrailingBits(nal.m_payload);
        EscapedNALUnit unit;
        unit.m_nalUnitType = NAL_UNIT_SUFFIX_SEI;
        write(unit.m_bytes, nal);
        accessUnit.push_back(std::move(unit));
    }

    // SEI units are left out, so switching the hash on does not alter the reported bit rate.
    // Parameter sets and delimiters are included.
    size_t bytes = 0;
    for (const EscapedNALUnit& unit : accessUnit)
        if (unit.m_nalUnitType != NAL_UNIT_PREFIX_SEI && unit.m_nalUnitType != NAL_UNIT_SUFFIX_SEI)
            bytes += unit.m_bytes.size();
    const double bits = 8.0 * (double)bytes;

    std::lock_guard<std::mutex> lock(m_statLock);
    // Each picture is added twice, to the totals and to its slice type, so the three types
    // together make up the global figures.
    Statistics& typeStats = slice->isIntra() ? m_statsI : (slice->isInterP() ? m_statsP : m_statsB);
    for (Statistics* stats : { &m_globalStats, &typeStats })
    {
        stats->m_psnrSumY += psnrY;
        stats->m_psnrSumU += psnrU;
        stats->m_psnrSumV += psnrV;
        stats->m_bitsSum += bits;
        stats->m_ssimSum += ssim;
        stats->m_ssdSum[0] += ssdY;
        stats->m_ssdSum[1] += ssdU;
        stats->m_ssdSum[2] += ssdV;
        stats->m_lumaSamples += lumaSamples;
        stats->m_qpSum += slice->m_sliceQp;
        // The first picture of a group sets minimum and maximum, since the initial values are not
        // measurements. The count must therefore be raised last.
        stats->m_qpMin = stats->m_count ? std::min(stats->m_qpMin, slice->m_sliceQp) : slice->m_sliceQp;
        stats->m_qpMax = stats->m_count ? std::max(stats->m_qpMax, slice->m_sliceQp) : slice->m_sliceQp;
        stats->m_count++;
    }

    if (m_param.logLevel >= OVRA_LOG_DEBUG)
    {
        char type = slice->isIntra() ? 'I' : (slice->isInterP() ? 'P' : 'B');
        // A lower-case letter marks a picture that no other refers to: 'B' becomes 'b'.
        if (!slice->m_referenced)
            type = (char)(type + ('a' - 'A'));
        fprintf(stderr, "\rPOC %4d ( %c-SLICE, nQP %d QP %d Depth %d) %10d bits", pic->getPOC(), type,
                slice->m_baseQp, slice->m_sliceQp, slice->m_gopDepth, (int)bits);
        fprintf(stderr, " [Y:%6.2lf U:%6.2lf V:%6.2lf]", psnrY, psnrU, psnrV);
        if (m_param.ssim)
            fprintf(stderr, " [SSIM Y:%.6lf (%6.3lfdB)]", ssim, ssimToDecibels(ssim));
        const int lists = slice->isInterB() ? 2 : (slice->isInterP() ? 1 : 0);
        for (int list = 0; list < lists; list++)
        {
            fprintf(stderr, " [L%d ", list);
            // Reference numbers are printed relative to the last IDR picture: reference 260 after
            // an IDR at 250 appears as 10.
            for (int i = 0; i < slice->m_numRefIdx[list]; i++)
                fprintf(stderr, "%d ", slice->m_refPocList[list][i] - slice->m_lastIdrPoc);
            fprintf(stderr, "]");
        }
        if (!digestText.empty())
            fprintf(stderr, " [%s:%s]", hashNames[m_param.pictureHash - 1], digestText.c_str());
        fprintf(stderr, "\n");
        fflush(stderr);
    }
    return bits;
}

// Returns -1 if SSIM was not measured and 0 if no picture has been output, so callers can tell the
// two apart.
double TEncTop::globalSsim()
{
    std::lock_guard<std::mutex> lock(m_statLock);
    if (!m_param.ssim)
        return -1;
    return m_globalStats.m_count ? m_globalStats.m_ssimSum / m_globalStats.m_count : 0;
}

// Prints the run's figures as far as the log level permits and returns one weighted PSNR. It takes
// the lock once for the whole report; globalSsim() takes the same lock and must not be called from
// inside.
double TEncTop::printSummary()
{
    std::lock_guard<std::mutex> lock(m_statLock);

    auto printRates = [this](const Statistics& stats)
    {
        // Turns a sum of bits into kb/s. At 30 pictures per second, 300 pictures with 60000000
        // bits give 30 / 1000 / 300 * 60000000 = 6000. The count must not be zero, which the
        // callers check.
        double scale = ovra_frame_rate(&m_param) / 1000.0 / stats.m_count;
        fprintf(stderr, "kb/s: %-8.2lf PSNR Mean: Y:%.3lf U:%.3lf V:%.3lf QP: %.2lf [%d..%d]\n", scale * stats.m_bitsSum,
                stats.m_psnrSumY / stats.m_count, stats.m_psnrSumU / stats.m_count, stats.m_psnrSumV / stats.m_count,
                stats.m_qpSum / stats.m_count, stats.m_qpMin, stats.m_qpMax);
        if (m_param.ssim)
        {
            const double ssim = stats.m_ssimSum / stats.m_count;
            fprintf(stderr, "ovra [info]:                SSIM Mean: Y:%.6lf (%.3lf dB)\n", ssim, ssimToDecibels(ssim));
        }
    };
    // Includes the test for at least one picture, so the divisions that depend on abr need no
    // further check.
    const bool abr = m_param.rcMode == 0 && m_globalStats.m_count;
    const double achievedKbps = abr ? ovra_frame_rate(&m_param) / 1000.0 * m_globalStats.m_bitsSum / m_globalStats.m_count : 0;

    if (m_param.logLevel >= OVRA_LOG_INFO)
    {
        const Statistics* groups[3] = { &m_statsI, &m_statsP, &m_statsB };
        const char letters[3] = { 'I', 'P', 'B' };
        for (int i = 0; i < 3; i++)
        {
            if (!groups[i]->m_count)
                continue;
            fprintf(stderr, "ovra [info]: frame %c:%-6d ", letters[i], (int)groups[i]->m_count);
            printRates(*groups[i]);
        }
        if (m_globalStats.m_count)
        {
            fprintf(stderr, "ovra [info]: global:        ");
            printRates(m_globalStats);
        }
        if (m_globalStats.m_count)
        {
            // The PSNR of all pictures' error together, beside the mean of the per-picture PSNRs.
            const uint64_t samples = m_globalStats.m_lumaSamples;
            // Pooling weighs a badly coded picture by its actual error, while the mean of PSNR
            // values lets very good pictures hide it. The combined figure uses samples + samples /
            // 2, since two quarter-size chroma planes add half the luma count.
            const uint64_t* ssd = m_globalStats.m_ssdSum;
            fprintf(stderr, "ovra [info]: global PSNR (all pictures pooled): Y:%.3lf U:%.3lf V:%.3lf YUV:%.3lf\n",
                    computePSNR(ssd[0], samples), computePSNR(ssd[1], samples / 4), computePSNR(ssd[2], samples / 4),
                    computePSNR(ssd[0] + ssd[1] + ssd[2], samples + samples / 2));
        }
        const VbvBuffer& vbv = m_rateControl->vbv();
        if (vbv.enabled() && m_globalStats.m_count)
            fprintf(stderr, "ovra [info]: VBV: %d kb buffer at %d kb/s, lowest fill %.1f%%, %d underflows, "
                    "largest one-second window %.1f%% of the cap\n",
                    m_param.vbvBufferSize, m_param.vbvMaxBitrate, 100.0 * vbv.lowestFill() / vbv.bufferSize(),
                    vbv.underflows(), 100.0 * vbv.largestWindow() / vbv.maxRate());
        if (abr)
            fprintf(stderr, "ovra [info]: ABR: target %d kb/s, achieved %.2lf kb/s (%+.2lf%%)\n", m_param.bitrate,
                    achievedKbps, 100.0 * (achievedKbps - m_param.bitrate) / m_param.bitrate);

        // Worker time summed over all threads, so the shares hold for any thread count.
        int64_t analysis = 0, entropy = 0, filter = 0;
        for (auto& encoder : m_frameEncoders)
        {
            analysis += encoder->m_analysisTime.load();
            entropy += encoder->m_entropyTime.load();
            filter += encoder->m_frameFilter.getElapsedTime();
        }
        double total = (double)(analysis + entropy + filter);
        // Without any recorded time the shares would divide by zero, so the line is dropped.
        if (m_globalStats.m_count && total > 0)
            fprintf(stderr, "ovra [info]: time split: analysis %.1lf%%, entropy %.1lf%%, filter %.1lf%%\n",
                    100.0 * analysis / total, 100.0 * entropy / total, 100.0 * filter / total);
    }
    // At constant QP the level was chosen without knowing the rate; say when the stream broke it.
    const double measuredKbps = m_globalStats.m_count ? ovra_frame_rate(&m_param) / 1000.0 * m_globalStats.m_bitsSum / m_globalStats.m_count : 0;
    if (m_param.rcMode == 1 && m_levelMaxBitrate && measuredKbps > (double)m_levelMaxBitrate)
        ovra_log(&m_param, OVRA_LOG_WARNING,
                 "%.2f kb/s exceeds the %llu kb/s of level %s (%s tier); raise --qp or ask for a higher --level\n",
                 measuredKbps, (unsigned long long)m_levelMaxBitrate, m_levelName, m_levelTier ? "High" : "Main");
    // Both conditions are needed: a few pictures may have wanted more than QP 51 while the run as
    // a whole still met its target.
    if (abr && m_rateControl->picturesAboveQpRange() && achievedKbps > m_param.bitrate)
        ovra_log(&m_param, OVRA_LOG_WARNING,
                 "target bitrate %d kbps is below what QP 51 reaches: %d of %u pictures wanted a higher QP\n",
                 m_param.bitrate, m_rateControl->picturesAboveQpRange(), m_globalStats.m_count);
    if (m_param.logLevel >= OVRA_LOG_DEBUG)
    {
        // Starts at zero because each frame encoder adds the areas it has coded.
        uint64_t area[TEncCu::CU_TYPES] = {};
        for (auto& encoder : m_frameEncoders)
            encoder->addCuTypeArea(area);
        const double total = (double)(area[0] + area[1] + area[2] + area[3]);
        if (total > 0)
            fprintf(stderr, "ovra [debug]: CU types (share of coded area): skip %.1lf%%, merge %.1lf%%, inter %.1lf%%, intra %.1lf%%\n",
                    100.0 * area[TEncCu::CU_SKIP] / total, 100.0 * area[TEncCu::CU_MERGE] / total,
                    100.0 * area[TEncCu::CU_INTER] / total, 100.0 * area[TEncCu::CU_INTRA] / total);
    }

    // Without pictures there is no mean, and the division below would be by zero.
    if (!m_globalStats.m_count)
        return 0.0;
    // Luma counts six times as much as each chroma plane. Means of 40, 42 and 44 dB give (240 + 42
    // + 44) / 8 = 40.75.
    return (6 * m_globalStats.m_psnrSumY + m_globalStats.m_psnrSumU + m_globalStats.m_psnrSumV) /
           (8 * m_globalStats.m_count);
}
