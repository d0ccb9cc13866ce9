/*
 * Hashes a message handed over in pieces of arbitrary size. MD5Init sets the starting state,
 * MD5Update runs transformBlock on each 64-byte block as it completes and keeps the remainder in
 * m_buffer, and MD5Final sends padding and length through MD5Update before writing out the state.
 * The bit count in m_bits also gives the fill level of m_buffer, so the two must advance together.
 * A context needs MD5Init again after MD5Final, which zeroes it.
 */
#include "md5.h"

#include <cstring>

namespace ovra {

namespace {

// n must lie in 1..31, since a shift by 32 is undefined; s_shifts stays within 4..23.
inline uint32_t rotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t readLE32(const uint8_t* p)
{
    // Widening before the shift keeps a high p[3] out of the sign bit of int.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline void writeLE32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// Per-step shift amounts, four per round.
const int s_shifts[4][4] = { { 7, 12, 17, 22 }, { 5, 9, 14, 20 }, { 4, 11, 16, 23 }, { 6, 10, 15, 21 } };

// floor(|sin(i + 1)| * 2^32)
const uint32_t s_sines[64] =
{
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

void transformBlock(uint32_t state[4], const uint8_t block[64])
{
    uint32_t words[16];
    for (int i = 0; i < 16; i++)
        words[i] = readLE32(block + 4 * i);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; i++)
    {
        uint32_t f;
        int g;
        switch (i >> 4)
        {
        case 0:  f = (b & c) | (~b & d); g = i; break;
        // From here on g visits the 16 words in a different order per round: i = 16 gives 81 & 15
        // = 1, i = 17 gives 6.
        case 1:  f = (d & b) | (~d & c); g = (5 * i + 1) & 15; break;
        case 2:  f = b ^ c ^ d;          g = (3 * i + 5) & 15; break;
        default: f = c ^ (b | ~d);       g = (7 * i) & 15; break;
        }
        uint32_t rotated = b + rotateLeft(a + f + s_sines[i] + words[g], s_shifts[i >> 4][i & 3]);
        a = d;
        d = c;
        c = b;
        b = rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void MD5Init(MD5Context* context)
{
    context->m_state[0] = 0x67452301;
    context->m_state[1] = 0xefcdab89;
    context->m_state[2] = 0x98badcfe;
    context->m_state[3] = 0x10325476;
    context->m_bits[0] = 0;
    context->m_bits[1] = 0;
}

void MD5Update(MD5Context* context, const uint8_t* bytes, uint32_t length)
{
    uint32_t used = (context->m_bits[0] >> 3) & 63;
    uint32_t low = context->m_bits[0] + (length << 3);
    // A wrapped sum is smaller than the old count: 0xfffffff8 plus 8 bits gives 0, so one is
    // carried.
    if (low < context->m_bits[0])
        context->m_bits[1]++;
    context->m_bits[0] = low;
    // These are the three bits that length << 3 pushed out of the low word.
    context->m_bits[1] += length >> 29;

    if (used)
    {
        uint32_t room = 64 - used;
        if (length < room)
        {
            memcpy(context->m_buffer + used, bytes, length);
            return;
        }
        memcpy(context->m_buffer + used, bytes, room);
        transformBlock(context->m_state, context->m_buffer);
        bytes += room;
        length -= room;
    }
    for (; length >= 64; bytes += 64, length -= 64)
        transformBlock(context->m_state, bytes);
    memcpy(context->m_buffer, bytes, length);
}

void MD5Final(MD5Context* context, uint8_t digest[16])
{
    uint8_t lengthBytes[8];
    // Saved before padding, because the MD5Update calls below advance m_bits.
    writeLE32(lengthBytes, context->m_bits[0]);
    writeLE32(lengthBytes + 4, context->m_bits[1]);

    // A one bit, zeros up to 56 bytes mod 64, then the 64-bit length.
    static const uint8_t padding[64] = { 0x80 };
    uint32_t used = (context->m_bits[0] >> 3) & 63;
    // With 3 bytes pending this adds 53; with 60 it adds 60, running into a second block. The 8
    // length bytes then complete a block.
    MD5Update(context, padding, used < 56 ? 56 - used : 120 - used);
    MD5Update(context, lengthBytes, 8);

    for (int i = 0; i < 4; i++)
        writeLE32(digest + 4 * i, context->m_state[i]);
    memset(context, 0, sizeof(*context));
}

} // namespace ovra
