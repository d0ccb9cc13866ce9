// The caller-facing encoder functions.
#include "encoder.h"
#include "BitCost.h"
#include "TComRom.h"

using namespace ovra;

extern "C" ovra_t* ovra_encoder_open(ovra_param_t* param)
{
    ovra_setup_primitives(param, -1);
    if (ovra_check_params(param))
        return nullptr;
    if (ovra_set_globals(param))
        return nullptr;

    ovra_t* encoder = new ovra_t;
    encoder->determineLevelAndProfile(param);
    if (encoder->configure(param))
    {
        encoder->destroy();
        delete encoder;
        return nullptr;
    }
    encoder->m_param = *param;
    encoder->setCodedSize();
    ovra_print_params(param);
    encoder->create();
    if (!encoder->init())
    {
        ovra_log(param, OVRA_LOG_ERROR, "unable to start the frame encoders\n");
        encoder->destroy();
        delete encoder;
        return nullptr;
    }
    return encoder;
}

extern "C" int ovra_encoder_headers(ovra_t* encoder, ovra_nal_t** nals, int* nalCount)
{
    AccessUnit accessUnit;
    if (encoder->getStreamHeaders(accessUnit))
        return -1;

    encoder->extractNALs(accessUnit);
    *nals = encoder->m_nals.data();
    *nalCount = (int)encoder->m_nals.size();
    return 0;
}

extern "C" int ovra_encoder_encode(ovra_t* encoder, ovra_nal_t** nals, int* nalCount,
                                   ovra_picture_t* picIn, ovra_picture_t* picOut)
{
    if (nalCount)
        *nalCount = 0;

    // Only 8-bit planes are read; a deeper picture would be read past its planes.
    if (picIn && picIn->bitDepth > ovra_max_bit_depth)
        return -1;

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

extern "C" void ovra_encoder_close(ovra_t* encoder, double* globalPsnr)
{
    encoder->finishPicturesInFlight();
    double psnr = encoder->printSummary();
    if (globalPsnr)
        *globalPsnr = psnr;
    encoder->destroy();
    delete encoder;
}

extern "C" double ovra_encoder_global_ssim(ovra_t* encoder)
{
    return encoder->globalSsim();
}

extern "C" void ovra_cleanup(void)
{
    destroyROM();
    BitCost::destroy();
}
