// Included first in every file of the 10-bit encoder: its names outside the namespace (the C entry
// points, the encoder handle, a table) get ovra10_ names, so that both encoders link into one
// library. The ovra_* functions of the 8-bit objects are the interface and hand a 10-bit request
// to these (DepthDispatch.h).
#ifndef OVRA_HIGHBITDEPTH_H
#define OVRA_HIGHBITDEPTH_H

#define ovra_t                      ovra10_t
#define ovra_version                ovra10_version
#define ovra_max_bit_depth          ovra10_max_bit_depth
#define ovra_motion_est_names       ovra10_motion_est_names
#define ovra_param_default          ovra10_param_default
#define ovra_param_default_preset   ovra10_param_default_preset
#define ovra_param_apply_profile    ovra10_param_apply_profile
#define ovra_check_params           ovra10_check_params
#define ovra_set_globals            ovra10_set_globals
#define ovra_print_params           ovra10_print_params
#define ovra_log                    ovra10_log
#define ovra_malloc                 ovra10_malloc
#define ovra_free                   ovra10_free
#define ovra_mdate                  ovra10_mdate
#define ovra_setup_primitives       ovra10_setup_primitives
#define ovra_encoder_open           ovra10_encoder_open
#define ovra_encoder_headers        ovra10_encoder_headers
#define ovra_encoder_encode         ovra10_encoder_encode
#define ovra_encoder_close          ovra10_encoder_close
#define ovra_encoder_global_ssim    ovra10_encoder_global_ssim
#define ovra_cleanup                ovra10_cleanup
#define ovra_lambda2_tab            ovra10_lambda2_tab

#endif // OVRA_HIGHBITDEPTH_H
