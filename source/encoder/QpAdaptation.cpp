// Adaptive quantisation spends fewer bits where the eye notices less: a block of high AC energy
// (texture, noise) takes a higher QP and a flat one a lower QP. The offset grows with the
// logarithm of the energy; mode 2 measures the energies against the picture's own mean and
// scales the strength by it, so that pictures of any overall detail get offsets of similar spread.
#include "QpAdaptation.h"
#include "Lowres.h"
#include "TComPic.h"
#include "TComRom.h"

#include <algorithm>
#include <cmath>

using namespace ovra;

namespace {

// Sample variance x count of the samples of a w x h area: sum of squares less squared sum / count,
// scaled to `fullCount` samples so that areas cut by the picture border compare with whole ones.
double acEnergy(const pixel* plane, intptr_t stride, int w, int h, int fullCount)
{
    uint64_t sum = 0, squares = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
        {
            const uint32_t v = plane[y * stride + x];
            sum += v;
            squares += v * v;
        }
    const double n = (double)w * h;
    return ((double)squares - (double)sum * sum / n) * fullCount / n;
}

} // namespace

bool ovra::perCuQpEnabled(const ovra_param_t& param)
{
    // The rate cap raises the QP of single CTU rows.
    return param.aqMode != 0 || param.cuTree != 0 || param.vbvMaxBitrate > 0;
}

int ovra::quantGroupSize(const ovra_param_t& param)
{
    return std::min(param.maxCUSize, 32);
}

void ovra::computeAqOffsets(TComPic* pic, const ovra_param_t& param)
{
    Lowres& lowres = pic->m_lowres;
    std::vector<double>& offsets = lowres.m_qpOffsets;
    std::fill(offsets.begin(), offsets.end(), 0.0);
    if (!param.aqMode)
        return;

    TComPicYuv* source = pic->getPicYuvOrg();
    const int width = source->m_picWidth, height = source->m_picHeight;
    // Per block: the AC energy of its luma 8x8 sub-blocks, each without its own mean, so that a
    // smooth gradient or an edge between flat halves counts as flat, as the eye and SSIM's 8x8
    // windows see it; log2 of the energy (mode 1) or its eighth root (mode 2).
    const intptr_t stride = source->getStride();
    for (int by = 0; by < lowres.m_blockRows; by++)
        for (int bx = 0; bx < lowres.m_blocksPerRow; bx++)
        {
            const int x = bx * QP_BLOCK_SIZE, y = by * QP_BLOCK_SIZE;
            const int w = std::min(QP_BLOCK_SIZE, width - x), h = std::min(QP_BLOCK_SIZE, height - y);
            double energy = 0;
            int subBlocks = 0;
            for (int sy = 0; sy < h; sy += 8)
                for (int sx = 0; sx < w; sx += 8, subBlocks++)
                    energy += acEnergy(source->getLumaAddr() + (y + sy) * stride + x + sx, stride, std::min(8, w - sx),
                                       std::min(8, h - sy), 64);
            // Blocks cut by the picture border count as whole ones.
            if (subBlocks)
                energy *= 4.0 / subBlocks;
            energy /= 1 << (2 * (BIT_DEPTH - 8)); // the energy of the same block at 8 bits
            offsets[by * lowres.m_blocksPerRow + bx] =
                param.aqMode == 1 ? log2(std::max(energy, 1.0)) : pow(energy + 1, 0.125);
        }

    const double n = (double)offsets.size();
    if (param.aqMode == 1)
    {
        // 14.427 is log2 of the energy of a block of moderate detail: there the offset is 0.
        const double strength = param.aqStrength * 1.0397;
        for (double& o : offsets)
            o = strength * (o - 14.427);
        return;
    }
    double mean = 0, meanOfSquares = 0;
    for (double o : offsets)
    {
        mean += o;
        meanOfSquares += o * o;
    }
    mean /= n;
    meanOfSquares /= n;
    const double strength = param.aqStrength * mean;
    // The centre: the mean, corrected by how far the mean square lies from that of moderate detail (14).
    const double centre = mean - 0.5 * (meanOfSquares - 14.0) / mean;
    for (double& o : offsets)
        o = strength * (o - centre);
}

int ovra::areaQp(const Lowres& lowres, int sliceQp, int minQp, int x, int y, int size)
{
    const int bx0 = x / QP_BLOCK_SIZE, by0 = y / QP_BLOCK_SIZE;
    const int bx1 = std::min((x + size + QP_BLOCK_SIZE - 1) / QP_BLOCK_SIZE, (int)lowres.m_blocksPerRow);
    const int by1 = std::min((y + size + QP_BLOCK_SIZE - 1) / QP_BLOCK_SIZE, (int)lowres.m_blockRows);
    double sum = 0;
    int count = 0;
    for (int by = by0; by < by1; by++)
        for (int bx = bx0; bx < bx1; bx++)
        {
            sum += lowres.m_qpOffsets[by * lowres.m_blocksPerRow + bx];
            count++;
        }
    const int qp = sliceQp + (count ? (int)floor(sum / count + 0.5) : 0);
    return std::min(std::max(qp, minQp), 51);
}

double ovra::chromaDistortionWeight(int qp, int offset)
{
    const int qpi = std::min(std::max(qp + offset, -QP_BD_OFFSET), 57);
    return pow(2.0, (qp - (qpi < 0 ? qpi : g_chromaScale[qpi])) / 3.0);
}

double ovra::lambdaForQp(double sliceLambda, int sliceQp, int qp, int gopDepth)
{
    auto levelFactor = [gopDepth](int q) { return gopDepth > 0 ? std::min(std::max((q - 12) / 6.0, 2.0), 4.0) : 1.0; };
    return sliceLambda * pow(2.0, (qp - sliceQp) / 3.0) * levelFactor(qp) / levelFactor(sliceQp);
}
