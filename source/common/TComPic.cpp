// Picture records: creation, motion compression and the loop-filter block lists.
#include "TComPic.h"

#include <new>

namespace ovra {

bool TComPic::create(int width, int height, int ctuWidth, int ctuHeight, int depth,
                     const TComCropWindow& conformanceWindow, const TComCropWindow& displayWindow, int bframes)
{
    destroy();
    m_conformanceWindow = conformanceWindow;
    m_defaultDisplayWindow = displayWindow;
    m_picSym.m_slice.m_pic = this;
    bool created = m_picSym.create(width, height, ctuWidth, ctuHeight, depth) &&
                   m_origPicYuv.create(width, height, ctuWidth, ctuHeight, depth) &&
                   m_reconPicYuv.create(width, height, ctuWidth, ctuHeight, depth) &&
                   m_lowres.create(m_origPicYuv, bframes);
    if (created)
        m_rowEncodedCount = new (std::nothrow) std::atomic<uint32_t>[m_picSym.m_ctuRows]();
    if (!created || !m_rowEncodedCount)
    {
        destroy();
        return false;
    }
    return true;
}

void TComPic::destroy()
{
    m_picSym.destroy();
    m_origPicYuv.destroy();
    m_reconPicYuv.destroy();
    m_lowres.destroy();
    delete[] m_rowEncodedCount;
    m_rowEncodedCount = nullptr;
}

void TComPic::compressMotion()
{
    for (uint32_t addr = 0; addr < m_picSym.m_ctuCount; addr++)
        getCU(addr)->compressMV();
}

void TComPic::createNonDBFilterInfo(uint32_t sliceEndAddress)
{
    const TComPicSym& sym = m_picSym;
    for (uint32_t addr = 0; addr < sym.m_ctuCount; addr++)
    {
        TComDataCU& ctu = *getCU(addr);
        ctu.m_ndbfBlocks.clear();
        uint32_t first = addr * sym.m_unitsPerCtu;
        if (first < sliceEndAddress)
        {
            uint32_t units = sliceEndAddress - first < sym.m_unitsPerCtu ? sliceEndAddress - first : sym.m_unitsPerCtu;
            createNonDBFilterInfoLCU(addr, 0, 0, units - 1);
        }
        ctu.setNDBFilterBlockBorderAvailability(sym.m_picWidth, sym.m_picHeight);
    }
}

void TComPic::createNonDBFilterInfoLCU(uint32_t ctuAddr, int sliceId, uint32_t startUnit, uint32_t endUnit)
{
    // the CTU records are not initialised for this picture yet: position from the address
    const TComPicSym& sym = m_picSym;
    uint32_t ctuX = ctuAddr % sym.m_ctusPerRow * sym.m_ctuWidth;
    uint32_t ctuY = ctuAddr / sym.m_ctusPerRow * sym.m_ctuHeight;
    auto inPicture = [&](uint32_t unit) {
        uint32_t raster = g_zscanToRaster[unit];
        return ctuX + g_rasterToPelX[raster] < sym.m_picWidth && ctuY + g_rasterToPelY[raster] < sym.m_picHeight;
    };

    uint32_t first = startUnit;
    while (first <= endUnit && !inPicture(first))
        first++;
    if (first > endUnit)
        return;
    uint32_t last = first;
    for (uint32_t unit = first; unit <= endUnit; unit++)
        if (inPicture(unit))
            last = unit;

    uint32_t firstRaster = g_zscanToRaster[first];
    uint32_t lastRaster = g_zscanToRaster[last];
    NDBFBlockInfo block = {};
    block.sliceID = sliceId;
    block.startSU = (int32_t)first;
    block.endSU = (int32_t)last;
    block.widthSU = (int32_t)(lastRaster % sym.m_unitsPerCtuRow - firstRaster % sym.m_unitsPerCtuRow + 1);
    block.heightSU = (int32_t)(lastRaster / sym.m_unitsPerCtuRow - firstRaster / sym.m_unitsPerCtuRow + 1);
    block.posX = (int32_t)(ctuX + g_rasterToPelX[firstRaster]);
    block.posY = (int32_t)(ctuY + g_rasterToPelY[firstRaster]);
    block.width = block.widthSU * (int32_t)sym.m_unitWidth;
    block.height = block.heightSU * (int32_t)sym.m_unitHeight;
    getCU(ctuAddr)->m_ndbfBlocks.push_back(block);
}

void TComPic::destroyNonDBFilterInfo()
{
    for (uint32_t addr = 0; addr < m_picSym.m_ctuCount; addr++)
        getCU(addr)->m_ndbfBlocks.clear();
}

} // namespace ovra
