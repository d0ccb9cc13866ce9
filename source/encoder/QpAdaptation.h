// QPs that vary inside a picture: the adaptive-quantisation offset of each 16x16 block of the
// source, the QP of a CU from the offsets of the blocks it covers, and the lambdas of a CU QP.
#ifndef OVRA_QPADAPTATION_H
#define OVRA_QPADAPTATION_H

#include "common.h"
#include "ovra.h"

namespace ovra {

class TComPic;
struct Lowres;

static const int QP_BLOCK_SIZE = 16;  // luma samples per side of an offset block (one lowres block)

// Whether the settings give CUs QPs of their own (cu_qp_delta in the PPS).
bool perCuQpEnabled(const ovra_param_t& param);

// Side in luma samples of a quantisation group for the settings: 32, or the CTU when smaller.
int quantGroupSize(const ovra_param_t& param);

// Fills the picture's per-block offsets from the source's AC energy (--aq-mode 1 and 2), or with
// zeros (--aq-mode 0).
void computeAqOffsets(TComPic* pic, const ovra_param_t& param);

// The QP of the square luma area (x, y, size) of a picture with slice QP `sliceQp`: the slice QP
// plus the mean offset of the blocks it covers inside the picture, rounded, within minQp..51.
int areaQp(const Lowres& lowres, int sliceQp, int minQp, int x, int y, int size);

// Weight of chroma distortion against luma at a QP whose chroma QP carries `offset`.
double chromaDistortionWeight(int qp, int offset);

// Luma lambda of `qp` in a slice coded with `sliceLambda` at `sliceQp`: the slice's lambda rule
// at the other QP, doubling every 3 QP and, in pictures above the lowest level of the hierarchy
// (`gopDepth` > 0), with the factor that grows with the QP from 2 to 4.
double lambdaForQp(double sliceLambda, int sliceQp, int qp, int gopDepth);

} // namespace ovra

#endif // OVRA_QPADAPTATION_H
