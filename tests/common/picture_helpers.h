// A small picture with its slice and parameter sets, for tests of coding-unit and picture records.
#ifndef OVRA_TEST_PICTURE_HELPERS_H
#define OVRA_TEST_PICTURE_HELPERS_H

#include "TComPic.h"
#include "primitives.h"

#include <gtest/gtest.h>

#include <functional>

namespace ovra {

// Builds the geometry globals and unit tables for a CTU of the given size, as the parameter
// set-up does.
inline void setGeometry(uint32_t ctuSize)
{
    uint32_t depth = 0;
    while ((4u << depth) < ctuSize)
        depth++;
    g_maxCUWidth = g_maxCUHeight = ctuSize;
    g_maxCUDepth = depth;
    uint32_t* cursor = g_zscanToRaster;
    initZscanToRaster((int)depth + 1, 1, 0, cursor);
    initRasterToZscan(ctuSize, ctuSize, depth + 1);
    initRasterToPelXY(ctuSize, ctuSize, depth + 1);
}

// Fills the width x height picture's three planes with value(plane, x, y) and extends their
// borders into the margins, as the frame filter leaves a reference picture.
inline void fillPlanes(TComPicYuv& yuv, int width, int height, const std::function<int(int, int, int)>& value)
{
    for (int plane = 0; plane < 3; plane++)
    {
        pixel* origin = plane == 0 ? yuv.getLumaAddr() : plane == 1 ? yuv.getCbAddr() : yuv.getCrAddr();
        const int stride = plane ? yuv.getCStride() : yuv.getStride();
        const int w = plane ? width / 2 : width;
        const int h = plane ? height / 2 : height;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                origin[y * stride + x] = (pixel)value(plane, x, y);
        TComPicYuv::xExtendPicCompBorder(origin, stride, w, h, plane ? yuv.m_chromaMarginX : yuv.m_lumaMarginX,
                                         plane ? yuv.m_chromaMarginY : yuv.m_lumaMarginY);
    }
}

// A 176x144 picture of 64x64 CTUs: 3 CTUs per row, 3 rows, the last column 48 samples wide and
// the last row 16 lines high.
struct PictureFixture : ::testing::Test
{
    static constexpr int WIDTH = 176;
    static constexpr int HEIGHT = 144;
    static constexpr int SLICE_QP = 30;

    TComSPS sps;
    TComPPS pps;
    TComPic pic;

    void SetUp() override
    {
        initROM();
        setGeometry(64);
        Setup_C_Primitives(primitives);
        ASSERT_TRUE(pic.create(WIDTH, HEIGHT, 64, 64, (int)g_maxCUDepth, TComCropWindow(), TComCropWindow(), 0));
        sps.m_log2MinTbSize = 2;
        sps.m_log2MaxTbSize = 5;
        sps.m_maxTuDepthIntra = 1;
        sps.m_maxTuDepthInter = 1;
        pps.m_sps = &sps;
        TComSlice* slice = pic.getSlice();
        slice->m_sps = &sps;
        slice->m_pps = &pps;
        slice->m_sliceQp = SLICE_QP;
    }

    void TearDown() override { setGeometry(64); }

    TComDataCU& ctu(uint32_t addr) { return *pic.getCU(addr); }

    // Initialises CTU addr and codes it as one CU of the given mode and QP.
    TComDataCU& codeCtu(uint32_t addr, PredMode mode, int qp)
    {
        TComDataCU& cu = ctu(addr);
        cu.initCU(&pic, addr);
        cu.setPredModeSubParts(mode, 0, 0);
        cu.setPartSizeSubParts(PART_2Nx2N, 0, 0);
        cu.setQPSubParts(qp, 0, 0);
        return cu;
    }
};

} // namespace ovra

#endif // OVRA_TEST_PICTURE_HELPERS_H
