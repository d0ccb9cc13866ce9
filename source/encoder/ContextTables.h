// Context initialisation values of every syntax element the encoder codes with contexts.
// Each table has three rows indexed by SliceType: row 0 (B) holds initType 2, row 1 (P) initType 1,
// row 2 (I) initType 0. Contexts an initType never uses hold the neutral value 154.
#ifndef OVRA_CONTEXTTABLES_H
#define OVRA_CONTEXTTABLES_H

#include <cstdint>

namespace ovra {

// Contexts per syntax element (one row of its table).
inline constexpr uint32_t NUM_SPLIT_FLAG_CTX = 3;
inline constexpr uint32_t NUM_SKIP_FLAG_CTX = 3;
inline constexpr uint32_t NUM_MERGE_FLAG_EXT_CTX = 1;
inline constexpr uint32_t NUM_MERGE_IDX_EXT_CTX = 1;
inline constexpr uint32_t NUM_PART_SIZE_CTX = 4;
inline constexpr uint32_t NUM_CU_AMP_CTX = 1;
inline constexpr uint32_t NUM_PRED_MODE_CTX = 1;
inline constexpr uint32_t NUM_ADI_CTX = 1;
inline constexpr uint32_t NUM_CHROMA_PRED_CTX = 2;
inline constexpr uint32_t NUM_INTER_DIR_CTX = 5;
inline constexpr uint32_t NUM_MV_RES_CTX = 2;
inline constexpr uint32_t NUM_REF_NO_CTX = 2;
inline constexpr uint32_t NUM_DELTA_QP_CTX = 3;
inline constexpr uint32_t NUM_QT_CBF_CTX = 10;
inline constexpr uint32_t NUM_QT_ROOT_CBF_CTX = 1;
inline constexpr uint32_t NUM_LAST_FLAG_XY_CTX = 30;
inline constexpr uint32_t NUM_SIG_CG_FLAG_CTX = 4;
inline constexpr uint32_t NUM_SIG_FLAG_CTX = 42;
inline constexpr uint32_t NUM_ONE_FLAG_CTX = 24;
inline constexpr uint32_t NUM_ABS_FLAG_CTX = 6;
inline constexpr uint32_t NUM_MVP_IDX_CTX = 2;
inline constexpr uint32_t NUM_SAO_MERGE_FLAG_CTX = 1;
inline constexpr uint32_t NUM_SAO_TYPE_IDX_CTX = 1;
inline constexpr uint32_t NUM_TRANS_SUBDIV_FLAG_CTX = 3;
inline constexpr uint32_t NUM_TRANSFORMSKIP_FLAG_CTX = 2;
inline constexpr uint32_t NUM_CU_TRANSQUANT_BYPASS_FLAG_CTX = 1;

// All contexts of a coder, laid out back to back in the order of the coder's buffers (both last
// position prefixes have a run of their own), and the capacity of its context array.
inline constexpr uint32_t NUM_CONTEXTS = 186;
inline constexpr uint32_t MAX_NUM_CTX_MOD = 512;

// split_cu_flag
inline constexpr uint8_t INIT_SPLIT_FLAG[3][NUM_SPLIT_FLAG_CTX] =
{
    { 107, 139, 126 }, // B
    { 107, 139, 126 }, // P
    { 139, 141, 157 }, // I
};

// cu_skip_flag
inline constexpr uint8_t INIT_SKIP_FLAG[3][NUM_SKIP_FLAG_CTX] =
{
    { 197, 185, 201 }, // B
    { 197, 185, 201 }, // P
    { 154, 154, 154 }, // I
};

// merge_flag
inline constexpr uint8_t INIT_MERGE_FLAG_EXT[3][NUM_MERGE_FLAG_EXT_CTX] =
{
    { 154 }, // B
    { 110 }, // P
    { 154 }, // I
};

// merge_idx, first bin
inline constexpr uint8_t INIT_MERGE_IDX_EXT[3][NUM_MERGE_IDX_EXT_CTX] =
{
    { 137 }, // B
    { 122 }, // P
    { 154 }, // I
};

// part_mode bins 0..2 (the AMP bin has its own table)
inline constexpr uint8_t INIT_PART_SIZE[3][NUM_PART_SIZE_CTX] =
{
    { 154, 139, 154, 154 }, // B
    { 154, 139, 154, 154 }, // P
    { 184, 154, 154, 154 }, // I
};

// part_mode AMP bin
inline constexpr uint8_t INIT_CU_AMP_POS[3][NUM_CU_AMP_CTX] =
{
    { 154 }, // B
    { 154 }, // P
    { 154 }, // I
};

// pred_mode_flag
inline constexpr uint8_t INIT_PRED_MODE[3][NUM_PRED_MODE_CTX] =
{
    { 134 }, // B
    { 149 }, // P
    { 154 }, // I
};

// prev_intra_luma_pred_flag
inline constexpr uint8_t INIT_INTRA_PRED_MODE[3][NUM_ADI_CTX] =
{
    { 183 }, // B
    { 154 }, // P
    { 184 }, // I
};

// intra_chroma_pred_mode, first bin
inline constexpr uint8_t INIT_CHROMA_PRED_MODE[3][NUM_CHROMA_PRED_CTX] =
{
    { 152, 154 }, // B
    { 152, 154 }, // P
    {  63, 154 }, // I
};

// inter_pred_idc: bin 0 by CU depth 0..3, bin 1 context 4
inline constexpr uint8_t INIT_INTER_DIR[3][NUM_INTER_DIR_CTX] =
{
    {  95,  79,  63,  31,  31 }, // B
    {  95,  79,  63,  31,  31 }, // P
    { 154, 154, 154, 154, 154 }, // I
};

// abs_mvd_greater0_flag, abs_mvd_greater1_flag
inline constexpr uint8_t INIT_MVD[3][NUM_MV_RES_CTX] =
{
    { 169, 198 }, // B
    { 140, 198 }, // P
    { 154, 154 }, // I
};

// ref_idx_lX bins 0 and 1
inline constexpr uint8_t INIT_REF_PIC[3][NUM_REF_NO_CTX] =
{
    { 153, 153 }, // B
    { 153, 153 }, // P
    { 154, 154 }, // I
};

// cu_qp_delta_abs: bin 0, bins 1..4
inline constexpr uint8_t INIT_DQP[3][NUM_DELTA_QP_CTX] =
{
    { 154, 154, 154 }, // B
    { 154, 154, 154 }, // P
    { 154, 154, 154 }, // I
};

// cbf_luma (contexts 0..1 of 5), then cbf_cb / cbf_cr (4 of 5)
inline constexpr uint8_t INIT_QT_CBF[3][NUM_QT_CBF_CTX] =
{
    { 153, 111, 154, 154, 154, 149,  92, 167, 154, 154 }, // B
    { 153, 111, 154, 154, 154, 149, 107, 167, 154, 154 }, // P
    { 111, 141, 154, 154, 154,  94, 138, 182, 154, 154 }, // I
};

// rqt_root_cbf
inline constexpr uint8_t INIT_QT_ROOT_CBF[3][NUM_QT_ROOT_CBF_CTX] =
{
    {  79 }, // B
    {  79 }, // P
    { 154 }, // I
};

// last_sig_coeff_x/y_prefix: 15 luma, then 3 of 15 chroma
inline constexpr uint8_t INIT_LAST[3][NUM_LAST_FLAG_XY_CTX] =
{
    { // B
        125, 110, 124, 110,  95,  94, 125, 111, 111,  79, 125, 126, 111, 111,  79,
        108, 123,  93, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154,
    },
    { // P
        125, 110,  94, 110,  95,  79, 125, 111, 110,  78, 110, 111, 111,  95,  94,
        108, 123, 108, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154,
    },
    { // I
        110, 110, 124, 125, 140, 153, 125, 127, 140, 109, 111, 143, 127, 111,  79,
        108, 123,  63, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154,
    },
};

// coded_sub_block_flag: 2 luma, 2 chroma
inline constexpr uint8_t INIT_SIG_CG_FLAG[3][NUM_SIG_CG_FLAG_CTX] =
{
    { 121, 140,  61, 154 }, // B
    { 121, 140,  61, 154 }, // P
    {  91, 171, 134, 141 }, // I
};

// sig_coeff_flag: 27 luma, 15 chroma
inline constexpr uint8_t INIT_SIG_FLAG[3][NUM_SIG_FLAG_CTX] =
{
    { // B
        170, 154, 139, 153, 139, 123, 123,  63, 124, 166, 183, 140, 136, 153, 154,
        166, 183, 140, 136, 153, 154, 166, 183, 140, 136, 153, 154, 170, 153, 138,
        138, 122, 121, 122, 121, 167, 151, 183, 140, 151, 183, 140,
    },
    { // P
        155, 154, 139, 153, 139, 123, 123,  63, 153, 166, 183, 140, 136, 153, 154,
        166, 183, 140, 136, 153, 154, 166, 183, 140, 136, 153, 154, 170, 153, 123,
        123, 107, 121, 107, 121, 167, 151, 183, 140, 151, 183, 140,
    },
    { // I
        111, 111, 125, 110, 110,  94, 124, 108, 124, 107, 125, 141, 179, 153, 125,
        107, 125, 141, 179, 153, 125, 107, 125, 141, 179, 153, 125, 140, 139, 182,
        182, 152, 136, 152, 136, 153, 136, 139, 111, 136, 139, 111,
    },
};

// coeff_abs_level_greater1_flag: 16 luma, 8 chroma
inline constexpr uint8_t INIT_ONE_FLAG[3][NUM_ONE_FLAG_CTX] =
{
    { // B
        154, 196, 167, 167, 154, 152, 167, 182, 182, 134, 149, 136, 153, 121, 136,
        122, 169, 208, 166, 167, 154, 152, 167, 182,
    },
    { // P
        154, 196, 196, 167, 154, 152, 167, 182, 182, 134, 149, 136, 153, 121, 136,
        137, 169, 194, 166, 167, 154, 167, 137, 182,
    },
    { // I
        140,  92, 137, 138, 140, 152, 138, 139, 153,  74, 149,  92, 139, 107, 122,
        152, 140, 179, 166, 182, 140, 227, 122, 197,
    },
};

// coeff_abs_level_greater2_flag: 4 luma, 2 chroma
inline constexpr uint8_t INIT_ABS_FLAG[3][NUM_ABS_FLAG_CTX] =
{
    { 107, 167,  91, 107, 107, 167 }, // B
    { 107, 167,  91, 122, 107, 167 }, // P
    { 138, 153, 136, 167, 152, 152 }, // I
};

// mvp_lX_flag
inline constexpr uint8_t INIT_MVP_IDX[3][NUM_MVP_IDX_CTX] =
{
    { 168, 154 }, // B
    { 168, 154 }, // P
    { 154, 154 }, // I
};

// sao_merge_left_flag, sao_merge_up_flag
inline constexpr uint8_t INIT_SAO_MERGE_FLAG[3][NUM_SAO_MERGE_FLAG_CTX] =
{
    { 153 }, // B
    { 153 }, // P
    { 153 }, // I
};

// sao_type_idx_luma / _chroma, first bin
inline constexpr uint8_t INIT_SAO_TYPE_IDX[3][NUM_SAO_TYPE_IDX_CTX] =
{
    { 160 }, // B
    { 185 }, // P
    { 200 }, // I
};

// split_transform_flag by 5 - log2 size
inline constexpr uint8_t INIT_TRANS_SUBDIV_FLAG[3][NUM_TRANS_SUBDIV_FLAG_CTX] =
{
    { 224, 167, 122 }, // B
    { 124, 138,  94 }, // P
    { 153, 138, 138 }, // I
};

// transform_skip_flag: luma, chroma
inline constexpr uint8_t INIT_TRANSFORMSKIP_FLAG[3][NUM_TRANSFORMSKIP_FLAG_CTX] =
{
    { 139, 139 }, // B
    { 139, 139 }, // P
    { 139, 139 }, // I
};

// cu_transquant_bypass_flag
inline constexpr uint8_t INIT_CU_TRANSQUANT_BYPASS_FLAG[3][NUM_CU_TRANSQUANT_BYPASS_FLAG_CTX] =
{
    { 154 }, // B
    { 154 }, // P
    { 154 }, // I
};

static_assert(NUM_SPLIT_FLAG_CTX + NUM_SKIP_FLAG_CTX + NUM_MERGE_FLAG_EXT_CTX +
              NUM_MERGE_IDX_EXT_CTX + NUM_PART_SIZE_CTX + NUM_CU_AMP_CTX + NUM_PRED_MODE_CTX +
              NUM_ADI_CTX + NUM_CHROMA_PRED_CTX + NUM_INTER_DIR_CTX + NUM_MV_RES_CTX +
              NUM_REF_NO_CTX + NUM_DELTA_QP_CTX + NUM_QT_CBF_CTX + NUM_QT_ROOT_CBF_CTX +
              NUM_LAST_FLAG_XY_CTX * 2 + NUM_SIG_CG_FLAG_CTX + NUM_SIG_FLAG_CTX +
              NUM_ONE_FLAG_CTX + NUM_ABS_FLAG_CTX + NUM_MVP_IDX_CTX + NUM_SAO_MERGE_FLAG_CTX +
              NUM_SAO_TYPE_IDX_CTX + NUM_TRANS_SUBDIV_FLAG_CTX + NUM_TRANSFORMSKIP_FLAG_CTX +
              NUM_CU_TRANSQUANT_BYPASS_FLAG_CTX == NUM_CONTEXTS,
              "context layout and NUM_CONTEXTS disagree");

} // namespace ovra

#endif // OVRA_CONTEXTTABLES_H
