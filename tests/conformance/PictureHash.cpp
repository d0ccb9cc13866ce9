#include "PictureHash.h"

#include "Md5.h"

namespace conformance {

PlaneDigest md5Digest(const PlaneView& plane)
{
    Md5 md5;
    for (int y = 0; y < plane.height; y++)
        md5.update(plane.data + size_t(y) * plane.stride * plane.sampleBytes, size_t(plane.width) * plane.sampleBytes);
    std::array<uint8_t, 16> digest = md5.finish();
    return PlaneDigest(digest.begin(), digest.end());
}

// Every sample bit, most significant first, is shifted into a 16-bit register that starts
// at 0xFFFF and is reduced by 0x1021; sixteen zero bits flush it at the end.
uint16_t crc16(const PlaneView& plane)
{
    uint32_t crc = 0xffff;
    auto step = [&crc](uint32_t bit) {
        uint32_t msb = (crc >> 15) & 1;
        crc = (((crc << 1) | bit) & 0xffff) ^ (msb * 0x1021);
    };
    for (int y = 0; y < plane.height; y++)
        for (int x = 0; x < plane.width; x++)
        {
            const int sample = plane.sample(x, y);
            for (int byte = 0; byte < plane.sampleBytes; byte++)
                for (int bit = 7; bit >= 0; bit--)
                    step((sample >> (8 * byte + bit)) & 1);
        }
    for (int i = 0; i < 16; i++)
        step(0);
    return uint16_t(crc);
}

// Sum of the samples, each XORed with a mask made of its coordinates' low and high bytes.
uint32_t checksum32(const PlaneView& plane)
{
    uint32_t sum = 0;
    for (int y = 0; y < plane.height; y++)
        for (int x = 0; x < plane.width; x++)
        {
            uint32_t mask = (x & 0xff) ^ (y & 0xff) ^ (x >> 8) ^ (y >> 8);
            const int sample = plane.sample(x, y);
            for (int byte = 0; byte < plane.sampleBytes; byte++)
                sum += ((sample >> (8 * byte)) & 0xffu) ^ mask;
        }
    return sum;
}

PlaneDigest planeDigest(HashType type, const PlaneView& plane)
{
    switch (type)
    {
    case HashType::Md5:
        return md5Digest(plane);
    case HashType::Crc:
    {
        uint16_t crc = crc16(plane);
        return PlaneDigest{ uint8_t(crc >> 8), uint8_t(crc) };
    }
    case HashType::Checksum:
        break;
    }
    uint32_t sum = checksum32(plane);
    return PlaneDigest{ uint8_t(sum >> 24), uint8_t(sum >> 16), uint8_t(sum >> 8), uint8_t(sum) };
}

const char* hashName(HashType type)
{
    switch (type)
    {
    case HashType::Md5: return "MD5";
    case HashType::Crc: return "CRC";
    case HashType::Checksum: break;
    }
    return "checksum";
}

std::string toHex(const PlaneDigest& digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : digest)
    {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

} // namespace conformance
