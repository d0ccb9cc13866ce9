// Picture records: creation, the motion kept for temporal prediction and the loop-filter block lists.
#include "TComPic.h"

#include <algorithm>
#include <new>
#include <utility>

namespace ovra {

// Starts from an empty record, so the same object can be created again with another size. The
// steps stop at the first failure and their order matters: the lowres copy is built from the
// source planes. The last argument to m_picSym.create holds the CTU records back for
// createCodingData.
bool TComPic::create(int width, int height, int ctuWidth, int ctuHeight, int depth,
                     const TComCropWindow& conformanceWindow, const TComCropWindow& displayWindow, int bframes,
                     bool ownResidualStore, bool withCodingData)
{
    destroy();
    m_conformanceWindow = conformanceWindow;
    m_defaultDisplayWindow = displayWindow;
    m_picSym.m_slice.m_pic = this;
    bool created = m_picSym.create(width, height, ctuWidth, ctuHeight, depth, ownResidualStore, false) &&
                   m_origPicYuv.create(width, height, ctuWidth, ctuHeight, depth) &&
                   m_lowres.create(m_origPicYuv, bframes);
    if (created)
    {
        // A block of the kept motion is one unit when units are 16x16 or larger.
        const uint32_t unitsAcross = std::max(1u, 16 / m_picSym.m_unitWidth);
        // With 4x4 units a block spans 16 / 4 = 4 units, so it has 16 of them and a 64x64 CTU
        // keeps 256 / 16 = 16 blocks. With 32x32 units the division gives 0 and the lower bound of
        // 1 keeps one entry per unit.
        m_colUnitsPerBlock = unitsAcross * unitsAcross;
        m_colBlocksPerCtu = std::max(1u, m_picSym.m_unitsPerCtu / m_colUnitsPerBlock);
    }
    if (!created || (withCodingData && !createCodingData()))
    {
        destroy();
        return false;
    }
    return true;
}

bool TComPic::createCodingData()
{
    const TComPicSym& sym = m_picSym;
    bool created = m_picSym.createCtus() &&
                   m_reconPicYuv.create((int)sym.m_picWidth, (int)sym.m_picHeight, (int)sym.m_ctuWidth,
                                        (int)sym.m_ctuHeight, sym.m_depth);
    // The empty parentheses value-initialise the counters, so each row starts at zero.
    if (created)
        m_rowEncodedCount = new (std::nothrow) std::atomic<uint32_t>[m_picSym.m_ctuRows]();
    if (!created || !m_rowEncodedCount)
    {
        // Calling destroy() on this picture instead would also release the source planes and the
        // lowres copy.
        TComPic partial; // takes what was allocated and frees it
        swapCodingData(partial);
        return false;
    }
    m_colMotion.assign((size_t)m_colBlocksPerCtu * m_picSym.m_ctuCount, ColocatedMotion());
    return true;
}

// Buffers change hands without copying samples or motion. The block counts used by
// getColocatedMotion stay behind, so they must suit the received array too.
void TComPic::swapCodingData(TComPic& other)
{
    m_picSym.swapCodingData(other.m_picSym);
    m_reconPicYuv.swapPlanes(other.m_reconPicYuv);
    std::swap(m_rowEncodedCount, other.m_rowEncodedCount);
    m_colMotion.swap(other.m_colMotion);
}

void TComPic::destroy()
{
    m_picSym.destroy();
    m_origPicYuv.destroy();
    m_reconPicYuv.destroy();
    m_lowres.destroy();
    m_colMotion.clear();
    delete[] m_rowEncodedCount;
    m_rowEncodedCount = nullptr;
}

void TComPic::storeColocatedMotion(uint32_t ctuAddr)
{
    const TComDataCU& ctu = *getCU(ctuAddr);
    ColocatedMotion* block = &m_colMotion[ctuAddr * m_colBlocksPerCtu];
    // Units run in z-order, so m_colUnitsPerBlock consecutive units form one square block and the
    // first is its top-left unit, whose motion stands for the whole block.
    for (uint32_t first = 0; first < ctu.m_numParts; first += m_colUnitsPerBlock, block++)
    {
        block->isInter = ctu.m_predModes[first] == MODE_INTER;
        for (int list = 0; list < 2; list++)
        {
            block->mv[list] = ctu.m_motion[list].m_mvs[first];
            block->refIdx[list] = ctu.m_motion[list].m_refIndices[first];
        }
    }
}

void TComPic::createNonDBFilterInfo(uint32_t sliceEndAddress)
{
    const TComPicSym& sym = m_picSym;
    for (uint32_t addr = 0; addr < sym.m_ctuCount; addr++)
    {
        TComDataCU& ctu = *getCU(addr);
        ctu.m_ndbfBlocks.clear();
        uint32_t first = addr * sym.m_unitsPerCtu;
        // With 256 units per CTU and an end at 600, CTU 2 starts at 512 and gets 88 units, 0 to
        // 87, while CTU 3 keeps an empty list. The test also keeps the unsigned subtraction from
        // wrapping.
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
    // Z-order can leave the picture and enter it again, so the scan must not stop at the first
    // unit outside.
    for (uint32_t unit = first; unit <= endUnit; unit++)
        if (inPicture(unit))
            last = unit;

    uint32_t firstRaster = g_zscanToRaster[first];
    uint32_t lastRaster = g_zscanToRaster[last];
    NDBFBlockInfo block = {};
    block.sliceID = sliceId;
    block.startSU = (int32_t)first;
    block.endSU = (int32_t)last;
    // With 16 units per row and 56 of 64 lines inside the picture, the last raster index is 13 *
    // 16 + 15 = 223, which gives 16 units across and 14 down.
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
