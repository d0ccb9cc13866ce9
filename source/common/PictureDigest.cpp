/*
 * Computes one hash per plane over the visible samples of a picture. The three calc functions
 * share a path: getPlanes describes luma and both chroma planes, a per-plane routine hashes each
 * of them, and the result lands in that plane's row of the digest. digestToString then prints the
 * rows, and its caller has to know how many bytes the chosen hash filled.
 */
#include "PictureDigest.h"
#include "TComPicYuv.h"
#include "md5.h"

namespace ovra {

namespace {

// Keeps the low `bytes` bytes of the value: 0x1D0F with 2 bytes is stored as 1D, 0F.
void writeBigEndian(uint8_t* out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out[i] = (uint8_t)(value >> (8 * (bytes - 1 - i)));
}

struct PlaneView
{
    const pixel* origin;
    intptr_t     stride;
    int          width;
    int          height;
};

// Chroma is 4:2:0, so both chroma planes have half the width and height and share one stride.
void getPlanes(TComPicYuv& pic, PlaneView planes[3])
{
    planes[0] = { pic.getLumaAddr(), pic.getStride(), pic.m_picWidth, pic.m_picHeight };
    planes[1] = { pic.getCbAddr(), pic.getCStride(), pic.m_picWidth >> 1, pic.m_picHeight >> 1 };
    planes[2] = { pic.getCrAddr(), pic.getCStride(), pic.m_picWidth >> 1, pic.m_picHeight >> 1 };
}

} // namespace

void md5Plane(const pixel* plane, intptr_t stride, int width, int height, uint8_t digest[16])
{
    MD5Context context;
    MD5Init(&context);
    // Hashing row by row leaves out the margin samples between the end of one row and the start of
    // the next. Samples are hashed as they lie in memory, so above 8 bits a little-endian host
    // supplies the low byte first.
    for (int y = 0; y < height; y++)
        MD5Update(&context, reinterpret_cast<const uint8_t*>(plane + y * stride), (uint32_t)(width * sizeof(pixel)));
    MD5Final(&context, digest);
}

uint32_t crcPlane(const pixel* plane, intptr_t stride, int width, int height)
{
    uint32_t crc = 0xffff;
    // Shifts one message bit in at the bottom of the 16-bit register and applies the polynomial
    // 0x1021 when a one falls out at the top. From 0xffff, a bit of 1 gives 0xffff ^ 0x1021 =
    // 0xefde.
    auto step = [&crc](uint32_t bit)
    {
        uint32_t msb = (crc >> 15) & 1;
        crc = (((crc << 1) | bit) & 0xffff) ^ (msb ? 0x1021 : 0);
    };
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int byte = 0; byte < (int)sizeof(pixel); byte++) // samples above 8 bits: low byte first
                for (int bit = 7; bit >= 0; bit--)
                    step((plane[y * stride + x] >> (8 * byte + bit)) & 1);
    // Message bits enter at the bottom, so 16 zero bits are needed to push the last of them
    // through the whole register.
    for (int i = 0; i < 16; i++)
        step(0);
    return crc;
}

uint32_t checksumPlane(const pixel* plane, intptr_t stride, int width, int height)
{
    uint32_t sum = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            // The mask ties each sample to its position, so that exchanging samples can change the
            // sum. At x = 300, y = 5 it is 44 ^ 5 ^ 1 ^ 0 = 40, and a sample of 200 adds 200 ^ 40
            // = 224. The sum itself wraps modulo 2^32.
            uint32_t mask = (x & 0xff) ^ (y & 0xff) ^ (x >> 8) ^ (y >> 8);
            sum += (plane[y * stride + x] ^ mask) & 0xff;
            if (BIT_DEPTH > 8)
                sum += ((plane[y * stride + x] >> 8) ^ mask) & 0xff;
        }
    return sum;
}

void calcMD5(TComPicYuv& pic, PictureDigest digest)
{
    PlaneView planes[3];
    getPlanes(pic, planes);
    for (int i = 0; i < 3; i++)
        md5Plane(planes[i].origin, planes[i].stride, planes[i].width, planes[i].height, digest[i]);
}

void calcCRC(TComPicYuv& pic, PictureDigest digest)
{
    PlaneView planes[3];
    getPlanes(pic, planes);
    // Only the first 2 bytes of each row are written; the other 14 keep whatever the caller had
    // there.
    for (int i = 0; i < 3; i++)
        writeBigEndian(digest[i], crcPlane(planes[i].origin, planes[i].stride, planes[i].width, planes[i].height), 2);
}

void calcChecksum(TComPicYuv& pic, PictureDigest digest)
{
    PlaneView planes[3];
    getPlanes(pic, planes);
    for (int i = 0; i < 3; i++)
        writeBigEndian(digest[i], checksumPlane(planes[i].origin, planes[i].stride, planes[i].width, planes[i].height), 4);
}

// bytesPerPlane has to match the hash that filled the digest: 16 for MD5, 2 for CRC, 4 for the
// checksum. A larger value would print bytes that were not written.
std::string digestToString(const PictureDigest digest, int bytesPerPlane)
{
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (int plane = 0; plane < 3; plane++)
    {
        if (plane)
            text += ',';
        for (int i = 0; i < bytesPerPlane; i++)
        {
            text += hex[digest[plane][i] >> 4];
            text += hex[digest[plane][i] & 15];
        }
    }
    return text;
}

} // namespace ovra
