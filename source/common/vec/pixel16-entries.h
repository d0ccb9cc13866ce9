#pragma once
// The SAD entries of the primitive table and the tiling of block costs, shared by the 16-bit
// kernels of every instruction set. Included inside the kernel file's own namespace, after its
// `sads<W, H, Refs>` (the sums of absolute differences against Refs references at once).

template<int W, int H>
int sad(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    int32_t result;
    const pixel* refs[1] = { b };
    sads<W, H, 1>(a, strideA, refs, strideB, &result);
    return result;
}

template<int W, int H>
void sad_x3(pixel* src, pixel* ref0, pixel* ref1, pixel* ref2, intptr_t refStride, int32_t* results)
{
    const pixel* refs[3] = { ref0, ref1, ref2 };
    sads<W, H, 3>(src, ENC_STRIDE, refs, refStride, results);
}

template<int W, int H>
void sad_x4(pixel* src, pixel* ref0, pixel* ref1, pixel* ref2, pixel* ref3, intptr_t refStride, int32_t* results)
{
    const pixel* refs[4] = { ref0, ref1, ref2, ref3 };
    sads<W, H, 4>(src, ENC_STRIDE, refs, refStride, results);
}

template<int W, int H, int TW, int TH, int (*kernel)(pixel*, intptr_t, pixel*, intptr_t)>
int tiled(pixel* a, intptr_t strideA, pixel* b, intptr_t strideB)
{
    int sum = 0;
    for (int y = 0; y < H; y += TH)
        for (int x = 0; x < W; x += TW)
            sum += kernel(a + y * strideA + x, strideA, b + y * strideB + x, strideB);
    return sum;
}
