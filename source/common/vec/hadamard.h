// Hadamard butterflies and in-lane transposes of 16-bit differences, shared by the SSE4.1 and AVX2
// block costs. Ops supplies the vector type V and its operations; each instruction set's file
// instantiates these for its own type and compiles them with its own flags. On 256-bit vectors every
// step works within each 128-bit lane, so one call handles two blocks side by side.
#ifndef OVRA_VEC_HADAMARD_H
#define OVRA_VEC_HADAMARD_H

namespace ovra {
namespace vec {

// An unnormalised 4-point Hadamard transform per lane across four vectors (rows), its outputs in
// some order: only their magnitudes are summed.
template<class Ops, class V>
inline void hadamard4(V& r0, V& r1, V& r2, V& r3)
{
    const V a0 = Ops::add16(r0, r1), a1 = Ops::sub16(r0, r1);
    const V a2 = Ops::add16(r2, r3), a3 = Ops::sub16(r2, r3);
    r0 = Ops::add16(a0, a2);
    r1 = Ops::add16(a1, a3);
    r2 = Ops::sub16(a0, a2);
    r3 = Ops::sub16(a1, a3);
}

// 4x4 difference blocks side by side (rows r0..r3, four lanes per block): the magnitudes of their
// 2-D transforms summed into 32-bit lanes, two lanes per block. Magnitudes stay below 4096, so
// 16-bit lanes suffice until the final sum.
template<class Ops, class V>
inline V hadamard4x4Sums(V r0, V r1, V r2, V r3)
{
    hadamard4<Ops>(r0, r1, r2, r3);
    // Transpose each 4x4 block so that the second pass runs across vectors as well.
    const V t0 = Ops::unpacklo16(r0, r1), t1 = Ops::unpacklo16(r2, r3);
    const V t2 = Ops::unpackhi16(r0, r1), t3 = Ops::unpackhi16(r2, r3);
    const V u0 = Ops::unpacklo32(t0, t1), u1 = Ops::unpackhi32(t0, t1);
    const V u2 = Ops::unpacklo32(t2, t3), u3 = Ops::unpackhi32(t2, t3);
    V c0 = Ops::unpacklo64(u0, u2), c1 = Ops::unpackhi64(u0, u2);
    V c2 = Ops::unpacklo64(u1, u3), c3 = Ops::unpackhi64(u1, u3);
    hadamard4<Ops>(c0, c1, c2, c3);
    const V sum = Ops::add16(Ops::add16(Ops::abs16(c0), Ops::abs16(c1)), Ops::add16(Ops::abs16(c2), Ops::abs16(c3)));
    return Ops::madd16(sum, Ops::ones16());
}

template<class Ops, class V>
inline void hadamard8(V* r)
{
    hadamard4<Ops>(r[0], r[1], r[2], r[3]);
    hadamard4<Ops>(r[4], r[5], r[6], r[7]);
    for (int i = 0; i < 4; i++)
    {
        const V s = Ops::add16(r[i], r[i + 4]);
        r[i + 4] = Ops::sub16(r[i], r[i + 4]);
        r[i] = s;
    }
}

template<class Ops, class V>
inline void transpose8x8(V* r)
{
    const V a0 = Ops::unpacklo16(r[0], r[1]), a1 = Ops::unpackhi16(r[0], r[1]);
    const V a2 = Ops::unpacklo16(r[2], r[3]), a3 = Ops::unpackhi16(r[2], r[3]);
    const V a4 = Ops::unpacklo16(r[4], r[5]), a5 = Ops::unpackhi16(r[4], r[5]);
    const V a6 = Ops::unpacklo16(r[6], r[7]), a7 = Ops::unpackhi16(r[6], r[7]);
    const V b0 = Ops::unpacklo32(a0, a2), b1 = Ops::unpackhi32(a0, a2);
    const V b2 = Ops::unpacklo32(a1, a3), b3 = Ops::unpackhi32(a1, a3);
    const V b4 = Ops::unpacklo32(a4, a6), b5 = Ops::unpackhi32(a4, a6);
    const V b6 = Ops::unpacklo32(a5, a7), b7 = Ops::unpackhi32(a5, a7);
    r[0] = Ops::unpacklo64(b0, b4);
    r[1] = Ops::unpackhi64(b0, b4);
    r[2] = Ops::unpacklo64(b1, b5);
    r[3] = Ops::unpackhi64(b1, b5);
    r[4] = Ops::unpacklo64(b2, b6);
    r[5] = Ops::unpackhi64(b2, b6);
    r[6] = Ops::unpacklo64(b3, b7);
    r[7] = Ops::unpackhi64(b3, b7);
}

// Unnormalised sums of the magnitudes of the 8x8 Hadamard transforms of the difference rows r[0..7]
// (one 8x8 block per 128 bits), as 32-bit partial sums. Coefficients stay below 16384 in magnitude,
// so pairs of them fit 16 bits.
template<class Ops, class V>
inline V hadamard8x8Sums(V* r)
{
    hadamard8<Ops>(r);
    transpose8x8<Ops>(r);
    hadamard8<Ops>(r);
    V acc = Ops::zero();
    for (int i = 0; i < 8; i += 2)
        acc = Ops::add32(acc, Ops::madd16(Ops::add16(Ops::abs16(r[i]), Ops::abs16(r[i + 1])), Ops::ones16()));
    return acc;
}

} // namespace vec
} // namespace ovra

#endif // OVRA_VEC_HADAMARD_H
