// The caller-facing encoder functions. They refuse null arguments, and no exception leaves them:
// an allocation failure is logged by name and reported as the function's failure result.
#include "encoder.h"
#include "BitCost.h"
#include "DepthDispatch.h"
#include "LibraryState.h"
#include "TComRom.h"

#include <mutex>
#include <new>
#include <set>

using namespace ovra;

namespace {

// Frees the process-wide tables; the caller holds the library lock and no encoder is open.
void freeLibraryTables(LibraryState& library)
{
    destroyROM();
    BitCost::destroy();
    library.geometrySet = false;
    // The request is now met; left set, it would make the last close of a later encoder free the
    // tables again.
    library.cleanupPending = false;
}

// Ends an encoder's claim on the tables; the last one performs a clean-up asked for meanwhile.
void releaseLibrary()
{
    LibraryState& library = libraryState();
    std::lock_guard<std::recursive_mutex> lock(library.lock);
    // With two encoders open and a clean-up pending, the first close leaves a count of 1 and frees
    // nothing; the second reaches 0 and frees the tables.
    if (--library.openEncoders == 0 && library.cleanupPending)
        freeLibraryTables(library);
}

// Also used when opening fails before create or init has run, so destroy has to cope with a partly
// set up encoder.
void discard(ovra_t* encoder)
{
    encoder->destroy();
    delete encoder;
}

#if !OVRA_HIGH_BIT_DEPTH
// The open 10-bit encoders: their handles pass through the interface to the 10-bit functions.
std::mutex s_highDepthLock;
std::set<const void*> s_highDepthEncoders;

// Returns null for an 8-bit encoder and for a null handle, which is never in the set. The lock
// covers the lookup only, not the call the handle is then passed to.
ovra10_t* highDepthEncoder(ovra_t* encoder)
{
    std::lock_guard<std::mutex> lock(s_highDepthLock);
    return s_highDepthEncoders.count(encoder) ? reinterpret_cast<ovra10_t*>(encoder) : nullptr;
}

ovra_t* openHighDepthEncoder(ovra_param_t* param)
{
    ovra10_t* encoder = ovra10_encoder_open(param);
    if (!encoder)
        return nullptr;
    try
    {
        std::lock_guard<std::mutex> lock(s_highDepthLock);
        // Without this entry the other functions would treat the handle as an ovra_t, so an
        // encoder that cannot be registered is closed again.
        s_highDepthEncoders.insert(encoder);
    }
    catch (const std::bad_alloc&)
    {
        ovra_log(param, OVRA_LOG_ERROR, "out of memory creating the encoder\n");
        ovra10_encoder_close(encoder, nullptr);
        return nullptr;
    }
    // The result does not point to an ovra_t; it may only be passed back to functions that look it
    // up first.
    return reinterpret_cast<ovra_t*>(encoder);
}

void closeHighDepthEncoder(ovra10_t* encoder, double* globalPsnr)
{
    {
        std::lock_guard<std::mutex> lock(s_highDepthLock);
        // The entry goes before the encoder does: once its memory is released, a new encoder could
        // get the same address and be taken for a 10-bit one.
        s_highDepthEncoders.erase(encoder);
    }
    ovra10_encoder_close(encoder, globalPsnr);
}
#endif

} // namespace

extern "C" ovra_t* ovra_encoder_open(ovra_param_t* param)
{
    if (!param)
        return nullptr;
#if !OVRA_HIGH_BIT_DEPTH
    // This path leaves before openEncoders is raised, which is why closeHighDepthEncoder does not
    // call releaseLibrary.
    if (wantsHighDepth(param))
        return openHighDepthEncoder(param);
#endif
    {
        LibraryState& library = libraryState();
        // One hold of the lock covers set-up, checks and the count, so that no clean-up can free
        // the tables in between.
        std::lock_guard<std::recursive_mutex> lock(library.lock);
        try
        {
            ovra_setup_primitives(param, -1);
        }
        catch (const std::bad_alloc&)
        {
            ovra_log(param, OVRA_LOG_ERROR, "out of memory setting up the process-wide tables\n");
            return nullptr;
        }
        // Nothing has been counted yet, so these failures return without releaseLibrary; each
        // failure after the increment has to call it.
        if (ovra_check_params(param) || ovra_set_globals(param))
            return nullptr;
        library.openEncoders++; // from here the tables and the geometry stay as they are
    }

    // Declared outside the try block so that the handler can discard it; it is still null when the
    // allocation itself failed.
    ovra_t* encoder = nullptr;
    try
    {
        encoder = new ovra_t;
        // The two report in opposite ways: the first returns true on success, configure returns
        // true on failure. The level comes first because configure sizes the picture buffer limit
        // from it.
        if (!encoder->determineLevelAndProfile(param) || encoder->configure(param))
        {
            discard(encoder);
            releaseLibrary();
            return nullptr;
        }
        // Copied only after configure, which may change the thread count and the wavefront setting
        // in param.
        encoder->m_param = *param;
        encoder->setCodedSize();
        ovra_print_params(param);
        encoder->create();
        if (!encoder->init())
        {
            ovra_log(param, OVRA_LOG_ERROR, "unable to start the frame encoders\n");
            discard(encoder);
            releaseLibrary();
            return nullptr;
        }
    }
    catch (const std::bad_alloc&)
    {
        ovra_log(param, OVRA_LOG_ERROR, "out of memory creating the encoder (%dx%d, %d frame threads)\n",
                 param->sourceWidth, param->sourceHeight, param->frameNumThreads);
        if (encoder)
            discard(encoder);
        // Released after the encoder is gone, since this may free the tables.
        releaseLibrary();
        return nullptr;
    }
    return encoder;
}

extern "C" int ovra_encoder_headers(ovra_t* encoder, ovra_nal_t** nals, int* nalCount)
{
    if (!encoder || !nals || !nalCount)
        return -1;
#if !OVRA_HIGH_BIT_DEPTH
    if (ovra10_t* highDepth = highDepthEncoder(encoder))
        return ovra10_encoder_headers(highDepth, nals, nalCount);
#endif
    try
    {
        AccessUnit accessUnit;
        if (encoder->getStreamHeaders(accessUnit))
            return -1;
        // Refills the encoder's own NAL storage, so the pointers handed out hold only until the
        // next call that extracts NALs from the same encoder or until it is closed.
        encoder->extractNALs(accessUnit);
    }
    catch (const std::bad_alloc&)
    {
        ovra_log(&encoder->m_param, OVRA_LOG_ERROR, "out of memory writing the stream headers\n");
        return -1;
    }
    *nals = encoder->m_nals.data();
    *nalCount = (int)encoder->m_nals.size();
    return 0;
}

extern "C" int ovra_encoder_encode(ovra_t* encoder, ovra_nal_t** nals, int* nalCount,
                                   ovra_picture_t* picIn, ovra_picture_t* picOut)
{
    // Cleared before any check, so a failure or a call that completes no picture reports no NALs;
    // *nals is left untouched then.
    if (nalCount)
        *nalCount = 0;
    if (!encoder)
        return -1;
#if !OVRA_HIGH_BIT_DEPTH
    if (ovra10_t* highDepth = highDepthEncoder(encoder))
        return ovra10_encoder_encode(highDepth, nals, nalCount, picIn, picOut);
#endif

    // Planes of 8 bits (bytes) or of 9 to 16 bits (16-bit words) are read at the coded depth; a
    // stride shorter than a row would read past the planes.
    if (picIn)
    {
        const int sampleBytes = picIn->bitDepth > 8 ? 2 : 1;
        // The strides are compared in bytes: a 10-bit input 1920 wide needs 3840 for luma and 1920
        // for each chroma plane. A negative stride is refused as too short.
        const int rowBytes = encoder->inputWidth() * sampleBytes;
        const int chromaRowBytes = encoder->inputWidth() / 2 * sampleBytes;
        if (picIn->bitDepth < 8 || picIn->bitDepth > 16 || !picIn->planes[0] || !picIn->planes[1] ||
            !picIn->planes[2] || picIn->stride[0] < rowBytes || picIn->stride[1] < chromaRowBytes ||
            picIn->stride[2] < chromaRowBytes)
            return -1;
    }

    try
    {
        AccessUnit accessUnit;
        // A null picIn asks for a flush.
        int completed = encoder->encode(!picIn, picIn, picOut, accessUnit);
        if (completed > 0)
        {
            encoder->extractNALs(accessUnit);
            // Either output pointer may be null; the NALs are extracted into the encoder
            // regardless.
            if (nals)
                *nals = encoder->m_nals.data();
            if (nalCount)
                *nalCount = (int)encoder->m_nals.size();
        }
        return completed;
    }
    catch (const std::bad_alloc&)
    {
        ovra_log(&encoder->m_param, OVRA_LOG_ERROR, "out of memory encoding a picture\n");
        return -1;
    }
}

extern "C" void ovra_encoder_close(ovra_t* encoder, double* globalPsnr)
{
    if (!encoder)
        return;
#if !OVRA_HIGH_BIT_DEPTH
    if (ovra10_t* highDepth = highDepthEncoder(encoder))
        return closeHighDepthEncoder(highDepth, globalPsnr);
#endif
    // Read before the pictures in flight are finished below, so the warning gives the count as the
    // caller left it.
    const int dropped = encoder->picturesNotOutput();
    if (dropped > 0)
        ovra_log(&encoder->m_param, OVRA_LOG_WARNING,
                 "encoder closed without a flush: %d pictures not output are dropped\n", dropped);
    // Comes before the summary and before the encoder is deleted.
    encoder->finishPicturesInFlight();
    double psnr = encoder->printSummary();
    if (globalPsnr)
        *globalPsnr = psnr;
    // The encoder is destroyed while its claim still keeps the tables alive; releaseLibrary may
    // free them.
    discard(encoder);
    releaseLibrary();
}

extern "C" double ovra_encoder_global_ssim(ovra_t* encoder)
{
#if !OVRA_HIGH_BIT_DEPTH
    // The lookup accepts a null encoder, which then falls through to the -1 below.
    if (ovra10_t* highDepth = highDepthEncoder(encoder))
        return ovra10_encoder_global_ssim(highDepth);
#endif
    return encoder ? encoder->globalSsim() : -1;
}

extern "C" void ovra_cleanup(void)
{
#if !OVRA_HIGH_BIT_DEPTH
    ovra10_cleanup();
#endif
    LibraryState& library = libraryState();
    std::lock_guard<std::recursive_mutex> lock(library.lock);
    // With encoders still open the request is only noted, and the last releaseLibrary carries it
    // out.
    if (library.openEncoders)
        library.cleanupPending = true;
    else
        freeLibraryTables(library);
}
