// The entry points of the 10-bit encoder (its objects rename them, highbitdepth.h), to which the
// ovra_* interface of the 8-bit objects hands every request of more than 8 bits.
#ifndef OVRA_DEPTHDISPATCH_H
#define OVRA_DEPTHDISPATCH_H

#include "ovra.h"

#if !OVRA_HIGH_BIT_DEPTH
extern "C" {
typedef struct ovra10_t ovra10_t;
int       ovra10_check_params(ovra_param_t* param);
int       ovra10_set_globals(ovra_param_t* param);
void      ovra10_print_params(ovra_param_t* param);
void      ovra10_setup_primitives(ovra_param_t* param, int cpuid);
ovra10_t* ovra10_encoder_open(ovra_param_t* param);
int       ovra10_encoder_headers(ovra10_t* encoder, ovra_nal_t** nals, int* nalCount);
int       ovra10_encoder_encode(ovra10_t* encoder, ovra_nal_t** nals, int* nalCount, ovra_picture_t* picIn,
                                ovra_picture_t* picOut);
void      ovra10_encoder_close(ovra10_t* encoder, double* globalPsnr);
double    ovra10_encoder_global_ssim(ovra10_t* encoder);
void      ovra10_cleanup(void);
}

namespace ovra {

// Settings for the 10-bit encoder: a coded depth above 8 bits.
inline bool wantsHighDepth(const ovra_param_t* param) { return param && param->internalBitDepth > 8; }

} // namespace ovra
#endif

#endif // OVRA_DEPTHDISPATCH_H
