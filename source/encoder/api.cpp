// The caller-facing encoder functions. They refuse null arguments, and no exception leaves them:
// an allocation failure is logged by name and reported as the function's failure result.
#include "encoder.h"
#include "BitCost.h"
#include "LibraryState.h"
#include "TComRom.h"

#include <new>

using namespace ovra;

namespace {

// Frees the process-wide tables; the caller holds the library lock and no encoder is open.
void freeLibraryTables(LibraryState& library)
{
    destroyROM();
    BitCost::destroy();
    library.geometrySet = false;
    library.cleanupPending = false;
}

// Ends an encoder's claim on the tables; the last one performs a clean-up asked for meanwhile.
void releaseLibrary()
{
    LibraryState& library = libraryState();
    std::lock_guard<std::recursive_mutex> lock(library.lock);
    if (--library.openEncoders == 0 && library.cleanupPending)
        freeLibraryTables(library);
}

void discard(ovra_t* encoder)
{
    encoder->destroy();
    delete encoder;
}

} // namespace

extern "C" ovra_t* ovra_encoder_open(ovra_param_t* param)
{
    if (!param)
        return nullptr;
    {
        LibraryState& library = libraryState();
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
        if (ovra_check_params(param) || ovra_set_globals(param))
            return nullptr;
        library.openEncoders++; // from here the tables and the geometry stay as they are
    }

    ovra_t* encoder = nullptr;
    try
    {
        encoder = new ovra_t;
        if (!encoder->determineLevelAndProfile(param) || encoder->configure(param))
        {
            discard(encoder);
            releaseLibrary();
            return nullptr;
        }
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
        releaseLibrary();
        return nullptr;
    }
    return encoder;
}

extern "C" int ovra_encoder_headers(ovra_t* encoder, ovra_nal_t** nals, int* nalCount)
{
    if (!encoder || !nals || !nalCount)
        return -1;
    try
    {
        AccessUnit accessUnit;
        if (encoder->getStreamHeaders(accessUnit))
            return -1;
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
    if (nalCount)
        *nalCount = 0;
    if (!encoder)
        return -1;

    // Only 8-bit planes are read; a deeper picture would be read past its planes.
    if (picIn && (picIn->bitDepth > ovra_max_bit_depth || !picIn->planes[0] || !picIn->planes[1] || !picIn->planes[2]))
        return -1;

    try
    {
        AccessUnit accessUnit;
        int completed = encoder->encode(!picIn, picIn, picOut, accessUnit);
        if (completed > 0)
        {
            encoder->extractNALs(accessUnit);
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
    const int dropped = encoder->picturesNotOutput();
    if (dropped > 0)
        ovra_log(&encoder->m_param, OVRA_LOG_WARNING,
                 "encoder closed without a flush: %d pictures not output are dropped\n", dropped);
    encoder->finishPicturesInFlight();
    double psnr = encoder->printSummary();
    if (globalPsnr)
        *globalPsnr = psnr;
    discard(encoder);
    releaseLibrary();
}

extern "C" double ovra_encoder_global_ssim(ovra_t* encoder)
{
    return encoder ? encoder->globalSsim() : -1;
}

extern "C" void ovra_cleanup(void)
{
    LibraryState& library = libraryState();
    std::lock_guard<std::recursive_mutex> lock(library.lock);
    if (library.openEncoders)
        library.cleanupPending = true;
    else
        freeLibraryTables(library);
}
