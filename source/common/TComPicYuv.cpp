// Padded picture planes: geometry, copies, border extension and the motion references built on them.
#include "TComPicYuv.h"
#include "MotionReference.h"
#include "SampleDepth.h"
#include "primitives.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

namespace ovra {

// Rows above and below the band are left alone, so a picture can be extended band by band. The
// allocation must have marginX samples on both sides of each row.
void extendCURowColBorder(pixel* origin, intptr_t stride, int width, int height, int marginX)
{
    for (int y = 0; y < height; y++, origin += stride)
    {
        std::fill_n(origin - marginX, marginX, origin[0]);
        std::fill_n(origin + width, marginX, origin[width - 1]);
    }
}

TComPicYuv::TComPicYuv()
    : m_lumaAlloc(nullptr), m_cbAlloc(nullptr), m_crAlloc(nullptr)
    , m_lumaOrigin(nullptr), m_cbOrigin(nullptr), m_crOrigin(nullptr)
    , m_refList(nullptr)
    , m_picWidth(0), m_picHeight(0), m_ctuWidth(0), m_ctuHeight(0)
    , m_ctuOffsetLuma(nullptr), m_ctuOffsetChroma(nullptr)
    , m_unitOffsetLuma(nullptr), m_unitOffsetChroma(nullptr)
    , m_lumaMarginX(0), m_lumaMarginY(0), m_chromaMarginX(0), m_chromaMarginY(0)
    , m_lumaStride(0), m_chromaStride(0)
    , m_ctusPerRow(0), m_ctuRows(0)
{
}

TComPicYuv::~TComPicYuv()
{
    destroy();
}

// Offsets of every CTU from the origin and of every 4x4 unit (raster order) from its CTU.
static void fillOffsets(int* ctuOffsets, int* unitOffsets, int stride, int ctuWidth, int ctuHeight,
                        int ctusPerRow, int ctuRows, int depth)
{
    // Offsets are in samples, not bytes. With a stride of 2080 and 30 CTUs of 64x64 per row, CTU
    // 31 lies at 1 * 2080 * 64 + 1 * 64 = 133184.
    for (int row = 0; row < ctuRows; row++)
        for (int col = 0; col < ctusPerRow; col++)
            ctuOffsets[row * ctusPerRow + col] = row * stride * ctuHeight + col * ctuWidth;

    int unitsPerRow = 1 << depth;
    // At depth 4 a 64x64 CTU has 4x4 units, so with a stride of 2080 raster unit 17 lies at 1 *
    // 2080 * 4 + 1 * 4 = 8324. Chroma passes halved CTU sizes and so steps by 2 samples.
    for (int y = 0; y < unitsPerRow; y++)
        for (int x = 0; x < unitsPerRow; x++)
            unitOffsets[y * unitsPerRow + x] = y * stride * (ctuHeight >> depth) + x * (ctuWidth >> depth);
}

// On failure the blocks already allocated stay in the members; create and createLuma release them.
bool TComPicYuv::xCreateLumaPlane(int width, int height, int ctuWidth, int ctuHeight, int depth)
{
    m_picWidth = width;
    m_picHeight = height;
    m_ctuWidth = ctuWidth;
    m_ctuHeight = ctuHeight;
    m_ctusPerRow = (width + ctuWidth - 1) / ctuWidth;
    m_ctuRows = (height + ctuHeight - 1) / ctuHeight;

    // The margins follow the global maximum CTU size, not the ctuWidth argument. With a maximum of
    // 64 they are 80 samples, so a picture 1920 wide has a stride of 1920 + 160 = 2080.
    m_lumaMarginX = (int)g_maxCUWidth + 16;
    m_lumaMarginY = (int)g_maxCUHeight + 16;
    m_lumaStride = width + 2 * m_lumaMarginX;

    int ctus = m_ctusPerRow * m_ctuRows;
    int units = 1 << (2 * depth);
    m_lumaAlloc = (pixel*)ovra_malloc(sizeof(pixel) * m_lumaStride * (height + 2 * m_lumaMarginY));
    m_ctuOffsetLuma = (int*)ovra_malloc(sizeof(int) * ctus);
    m_unitOffsetLuma = (int*)ovra_malloc(sizeof(int) * units);
    if (!m_lumaAlloc || !m_ctuOffsetLuma || !m_unitOffsetLuma)
        return false;

    // The origin is the top-left visible sample; the left and upper margins are reached with
    // negative offsets from it.
    m_lumaOrigin = m_lumaAlloc + m_lumaMarginY * m_lumaStride + m_lumaMarginX;
    fillOffsets(m_ctuOffsetLuma, m_unitOffsetLuma, m_lumaStride, ctuWidth, ctuHeight, m_ctusPerRow, m_ctuRows, depth);
    return true;
}

// Must follow xCreateLumaPlane, because the picture size, margins and CTU counts it starts from
// are set there.
bool TComPicYuv::xCreateChromaPlanes(int depth)
{
    // The horizontal chroma margin is not halved: it equals the luma one.
    m_chromaMarginX = m_lumaMarginX;
    m_chromaMarginY = m_lumaMarginY / 2;
    // For 1920x1080 with luma margins of 80 the stride is 960 + 160 = 1120, and each plane has 540
    // + 80 = 620 rows.
    m_chromaStride = m_picWidth / 2 + 2 * m_chromaMarginX;

    size_t planeSize = sizeof(pixel) * m_chromaStride * (m_picHeight / 2 + 2 * m_chromaMarginY);
    int ctus = m_ctusPerRow * m_ctuRows;
    int units = 1 << (2 * depth);
    m_cbAlloc = (pixel*)ovra_malloc(planeSize);
    m_crAlloc = (pixel*)ovra_malloc(planeSize);
    m_ctuOffsetChroma = (int*)ovra_malloc(sizeof(int) * ctus);
    m_unitOffsetChroma = (int*)ovra_malloc(sizeof(int) * units);
    if (!m_cbAlloc || !m_crAlloc || !m_ctuOffsetChroma || !m_unitOffsetChroma)
        return false;

    int originOffset = m_chromaMarginY * m_chromaStride + m_chromaMarginX;
    m_cbOrigin = m_cbAlloc + originOffset;
    m_crOrigin = m_crAlloc + originOffset;
    fillOffsets(m_ctuOffsetChroma, m_unitOffsetChroma, m_chromaStride, m_ctuWidth / 2, m_ctuHeight / 2,
                m_ctusPerRow, m_ctuRows, depth);
    return true;
}

bool TComPicYuv::create(int width, int height, int ctuWidth, int ctuHeight, int depth)
{
    destroy();
    if (xCreateLumaPlane(width, height, ctuWidth, ctuHeight, depth) && xCreateChromaPlanes(depth))
        return true;
    destroy();
    return false;
}

bool TComPicYuv::createLuma(int width, int height, int ctuWidth, int ctuHeight, int depth)
{
    destroy();
    if (xCreateLumaPlane(width, height, ctuWidth, ctuHeight, depth))
        return true;
    // The destroy above has already cleared the chroma members, so luma is all that can be held
    // here.
    destroyLuma();
    return false;
}

void TComPicYuv::destroyLuma()
{
    // motion references view the luma plane
    clearReferences();
    ovra_free(m_lumaAlloc);
    ovra_free(m_ctuOffsetLuma);
    ovra_free(m_unitOffsetLuma);
    m_lumaAlloc = m_lumaOrigin = nullptr;
    m_ctuOffsetLuma = m_unitOffsetLuma = nullptr;
}

// Geometry moves with the pointers, since offsets, strides and margins describe the allocation
// they were made for. m_refList stays behind, and its references would still view the planes that
// left, hence the need to clear them first.
void TComPicYuv::swapPlanes(TComPicYuv& other)
{
    std::swap(m_lumaAlloc, other.m_lumaAlloc);
    std::swap(m_cbAlloc, other.m_cbAlloc);
    std::swap(m_crAlloc, other.m_crAlloc);
    std::swap(m_lumaOrigin, other.m_lumaOrigin);
    std::swap(m_cbOrigin, other.m_cbOrigin);
    std::swap(m_crOrigin, other.m_crOrigin);
    std::swap(m_picWidth, other.m_picWidth);
    std::swap(m_picHeight, other.m_picHeight);
    std::swap(m_ctuWidth, other.m_ctuWidth);
    std::swap(m_ctuHeight, other.m_ctuHeight);
    std::swap(m_ctuOffsetLuma, other.m_ctuOffsetLuma);
    std::swap(m_ctuOffsetChroma, other.m_ctuOffsetChroma);
    std::swap(m_unitOffsetLuma, other.m_unitOffsetLuma);
    std::swap(m_unitOffsetChroma, other.m_unitOffsetChroma);
    std::swap(m_lumaMarginX, other.m_lumaMarginX);
    std::swap(m_lumaMarginY, other.m_lumaMarginY);
    std::swap(m_chromaMarginX, other.m_chromaMarginX);
    std::swap(m_chromaMarginY, other.m_chromaMarginY);
    std::swap(m_lumaStride, other.m_lumaStride);
    std::swap(m_chromaStride, other.m_chromaStride);
    std::swap(m_ctusPerRow, other.m_ctusPerRow);
    std::swap(m_ctuRows, other.m_ctuRows);
}

void TComPicYuv::destroy()
{
    destroyLuma();
    ovra_free(m_cbAlloc);
    ovra_free(m_crAlloc);
    ovra_free(m_ctuOffsetChroma);
    ovra_free(m_unitOffsetChroma);
    // With the pointers nulled, create, its failure path and the destructor can each call destroy
    // without releasing memory twice.
    m_cbAlloc = m_crAlloc = m_cbOrigin = m_crOrigin = nullptr;
    m_ctuOffsetChroma = m_unitOffsetChroma = nullptr;
}

// Copies width x height samples of `depth` bits (src and srcStride in bytes) at the coded depth,
// then repeats the last column out to planeWidth and the last row down to planeHeight.
static void copyPaddedPlane(pixel* dst, int dstStride, const uint8_t* src, int srcStride, int depth, int width,
                            int height, int planeWidth, int planeHeight)
{
    pixel* row = dst;
    for (int y = 0; y < height; y++, row += dstStride, src += srcStride)
    {
        // The direct copy needs 8-bit samples on both sides, where the width in samples equals the
        // width in bytes. Otherwise each sample is read and converted on its own.
        if (depth == 8 && BIT_DEPTH == 8)
            memcpy(row, src, width);
        else
            for (int x = 0; x < width; x++)
                row[x] = (pixel)convertSampleDepth(readSample(src, x, depth), depth, BIT_DEPTH);
        // Width must be at least 1, as the repeated sample is row[width - 1].
        for (int x = width; x < planeWidth; x++)
            row[x] = row[width - 1];
    }
    // The row above is already filled out to planeWidth, so the bottom-right corner repeats the
    // last copied sample. Height must be at least 1 for that row to exist.
    for (int y = height; y < planeHeight; y++, row += dstStride)
        memcpy(row, row - dstStride, planeWidth * sizeof(pixel));
}

bool TComPicYuv::copyFromPicture(const ovra_picture_t& picture, int width, int height)
{
    if (picture.bitDepth < 8 || picture.bitDepth > 16)
        return false;
    copyPaddedPlane(m_lumaOrigin, m_lumaStride, picture.planes[0], picture.stride[0], picture.bitDepth, width, height,
                    m_picWidth, m_picHeight);
    // A 1916x1078 picture in 1920x1080 planes supplies 958x539 samples per chroma plane, padded to
    // 960x540. The margins outside the planes are not filled here.
    for (int plane = 1; plane < 3; plane++)
        copyPaddedPlane(plane == 1 ? m_cbOrigin : m_crOrigin, m_chromaStride, picture.planes[plane],
                        picture.stride[plane], picture.bitDepth, width / 2, height / 2, m_picWidth / 2,
                        m_picHeight / 2);
    return true;
}

void TComPicYuv::copyToPic(TComPicYuv* dst) const
{
    copyToPicLuma(dst);
    copyToPicCb(dst);
    copyToPicCr(dst);
}

void TComPicYuv::copyToPicLuma(TComPicYuv* dst) const
{
    // The size comes from this record, so dst must have the same stride, height and margins.
    memcpy(dst->m_lumaAlloc, m_lumaAlloc, sizeof(pixel) * m_lumaStride * (m_picHeight + 2 * m_lumaMarginY));
}

void TComPicYuv::copyToPicCb(TComPicYuv* dst) const
{
    memcpy(dst->m_cbAlloc, m_cbAlloc, sizeof(pixel) * m_chromaStride * (m_picHeight / 2 + 2 * m_chromaMarginY));
}

void TComPicYuv::copyToPicCr(TComPicYuv* dst) const
{
    memcpy(dst->m_crAlloc, m_crAlloc, sizeof(pixel) * m_chromaStride * (m_picHeight / 2 + 2 * m_chromaMarginY));
}

void TComPicYuv::xExtendPicCompBorder(pixel* origin, int stride, int width, int height, int marginX, int marginY)
{
    // The sides come first: the rows copied below then carry their own margins, which fills the
    // four corners too.
    primitives.extendRowBorder(origin, stride, width, height, marginX);

    // whole extended rows upward from the first row and downward from the last
    pixel* first = origin - marginX;
    pixel* last = first + (height - 1) * stride;
    for (int y = 1; y <= marginY; y++)
    {
        // A full stride is copied from the start of the left margin, so stride must equal width +
        // 2 * marginX, as the create methods set it.
        memcpy(first - y * stride, first, stride * sizeof(pixel));
        memcpy(last + y * stride, last, stride * sizeof(pixel));
    }
}

// The returned reference belongs to this record and stays valid until clearReferences, which
// destroyLuma also calls.
MotionReference* TComPicYuv::generateMotionReference(const WpScalingParam* weights)
{
    // Held over both the search and the insertion; otherwise two encoders asking for the same
    // weights could each add a reference.
    ScopedLock guard(m_refListLock);
    for (MotionReference* ref = m_refList; ref; ref = ref->m_next)
        if (weights ? ref->matchesWeight(*weights) : !ref->m_isWeighted)
            return ref;

    MotionReference* ref = new (std::nothrow) MotionReference(this, weights);
    if (!ref)
        return nullptr;
    ref->m_next = m_refList;
    m_refList = ref;
    return ref;
}

void TComPicYuv::clearReferences()
{
    ScopedLock guard(m_refListLock);
    while (m_refList)
    {
        // The link must be read before the node that holds it is deleted.
        MotionReference* next = m_refList->m_next;
        delete m_refList;
        m_refList = next;
    }
}

static bool writeRows(FILE* file, const pixel* origin, int stride, int width, int height)
{
    for (int y = 0; y < height; y++, origin += stride)
        if (fwrite(origin, 1, width, file) != (size_t)width)
            return false;
    return true;
}

bool TComPicYuv::dump(const char* path, bool append) const
{
    FILE* file = fopen(path, append ? "ab" : "wb");
    if (!file)
        return false;
    bool written = writeRows(file, m_lumaOrigin, m_lumaStride, m_picWidth, m_picHeight) &&
                   writeRows(file, m_cbOrigin, m_chromaStride, m_picWidth / 2, m_picHeight / 2) &&
                   writeRows(file, m_crOrigin, m_chromaStride, m_picWidth / 2, m_picHeight / 2);
    // fclose is evaluated first, so the file is closed after a failed write too, and its result
    // catches data that could not be flushed.
    return fclose(file) == 0 && written;
}

} // namespace ovra
