// Slice types, NAL unit types and reference list names shared by the slice records and writers.
#ifndef OVRA_CODINGTYPES_H
#define OVRA_CODINGTYPES_H

namespace ovra {

// slice_type values.
enum SliceType
{
    SLICE_B = 0,
    SLICE_P = 1,
    SLICE_I = 2
};

// nal_unit_type values (6 bits); the gaps are reserved or unspecified.
enum NalUnitType
{
    NAL_UNIT_CODED_SLICE_TRAIL_N = 0,
    NAL_UNIT_CODED_SLICE_TRAIL_R = 1,
    NAL_UNIT_CODED_SLICE_TSA_N = 2,
    NAL_UNIT_CODED_SLICE_TSA_R = 3,
    NAL_UNIT_CODED_SLICE_STSA_N = 4,
    NAL_UNIT_CODED_SLICE_STSA_R = 5,
    NAL_UNIT_CODED_SLICE_RADL_N = 6,
    NAL_UNIT_CODED_SLICE_RADL_R = 7,
    NAL_UNIT_CODED_SLICE_RASL_N = 8,
    NAL_UNIT_CODED_SLICE_RASL_R = 9,
    NAL_UNIT_CODED_SLICE_BLA_W_LP = 16,
    NAL_UNIT_CODED_SLICE_BLA_W_RADL = 17,
    NAL_UNIT_CODED_SLICE_BLA_N_LP = 18,
    NAL_UNIT_CODED_SLICE_IDR_W_RADL = 19,
    NAL_UNIT_CODED_SLICE_IDR_N_LP = 20,
    NAL_UNIT_CODED_SLICE_CRA = 21,
    NAL_UNIT_VPS = 32,
    NAL_UNIT_SPS = 33,
    NAL_UNIT_PPS = 34,
    NAL_UNIT_ACCESS_UNIT_DELIMITER = 35,
    NAL_UNIT_EOS = 36,
    NAL_UNIT_EOB = 37,
    NAL_UNIT_FILLER_DATA = 38,
    NAL_UNIT_PREFIX_SEI = 39,
    NAL_UNIT_SUFFIX_SEI = 40,
    NAL_UNIT_INVALID = 64
};

// Random-access point: BLA, IDR and CRA pictures.
inline bool isRapPicType(NalUnitType type)
{
    return type >= NAL_UNIT_CODED_SLICE_BLA_W_LP && type <= NAL_UNIT_CODED_SLICE_CRA;
}

enum RefPicList
{
    REF_PIC_LIST_0 = 0,
    REF_PIC_LIST_1 = 1
};

} // namespace ovra

#endif // OVRA_CODINGTYPES_H
