// Context state initialisation, transition and cost tables.
#include "ContextModel.h"
#include "common.h"

namespace ovra {

namespace {

// The standard's transIdxLps; transIdxMps is pStateIdx + 1 up to 62, where it stays.
constexpr uint8_t c_transIdxLps[64] =
{
     0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9, 11, 11, 12,
    13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
    24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
    33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63
};

// Applies the MPS or LPS transition to every state byte.
constexpr std::array<uint8_t, 128> nextStates(bool mpsCoded)
{
    // Builds a table indexed by state byte. For example, an LPS at state byte 21 (pStateIdx 10,
    // MPS 1) goes to pStateIdx 8 with the MPS kept, which is byte 17.
    std::array<uint8_t, 128> next{};
    for (int state = 0; state < 64; state++)
    {
        for (int valMps = 0; valMps < 2; valMps++)
        {
            // MPS coding saturates at 62, and 63 maps to itself in both directions, so adaptation
            // cannot enter or leave state 63.
            int nextState = mpsCoded ? (state < 62 ? state + 1 : state) : c_transIdxLps[state];
            // At pStateIdx 0 both symbols are equally likely, so a further LPS swaps the MPS
            // instead of lowering the state.
            int nextMps = (!mpsCoded && state == 0) ? 1 - valMps : valMps;
            next[state * 2 + valMps] = (uint8_t)((nextState << 1) | nextMps);
        }
    }
    return next;
}

} // namespace

// Both tables are constant-initialised from a constexpr function, so they are ready before any
// dynamic initialiser runs.
const std::array<uint8_t, 128> ContextModel::s_nextStateMPS = nextStates(true);
const std::array<uint8_t, 128> ContextModel::s_nextStateLPS = nextStates(false);

// Stays all zero until buildNextStateTable runs; until then every lookup would return state byte
// 0.
uint8_t ContextModel::m_nextState[256];

// Entry 2s: MPS at pStateIdx s, entry 2s + 1: LPS. Entry 126/127 prices the terminating bin.
const uint32_t ContextModel::s_entropyBits[128] =
{
     31523,  34297,  29856,  36028,  28388,  37716,  26612,  39963,
     24752,  42538,  23196,  44891,  21645,  47445,  20310,  49833,
     19079,  52215,  17878,  54723,  16708,  57371,  15752,  59703,
     14816,  62157,  13923,  64670,  13127,  67072,  12368,  69525,
     11597,  72194,  10963,  74547,  10350,  76973,   9732,  79583,
      9253,  81736,   8692,  84420,   8254,  86651,   7757,  89344,
      7321,  91870,   6936,  94231,   6565,  96648,   6209,  99111,
      5855, 101712,   5593, 103751,   5244, 106627,   5006, 108707,
      4689, 111640,   4454, 113959,   4200, 116603,   3967, 119182,
      3802, 121114,   3609, 123476,   3407, 126106,   3216, 128736,
      3073, 130808,   2911, 133297,   2742, 136034,   2581, 138822,
      2440, 141405,   2356, 143016,   2216, 145842,   2077, 148855,
      1993, 150758,   1891, 153187,   1808, 155279,   1696, 158246,
      1650, 159523,   1512, 163576,   1466, 165045,   1374, 168023,
      1292, 170923,   1217, 173684,   1191, 174686,   1135, 176943,
      1055, 180397,    999, 182925,    954, 185123,    268, 245691,
};

// ContextModel3DBuffer::calcCost uses these as the weights of the two bin values, indexed by
// getState().
const double aStateToProbLPS[64] =
{
    0.5, 0.47460857, 0.4505066, 0.42762859, 0.40591239, 0.385299, 0.36573242, 0.34715948,
    0.32952974, 0.31279528, 0.29691064, 0.28183267, 0.2675204, 0.25393496, 0.24103941, 0.22879875,
    0.21717969, 0.20615069, 0.19568177, 0.18574449, 0.17631186, 0.16735824, 0.15885931, 0.15079198,
    0.14313433, 0.13586556, 0.12896592, 0.12241667, 0.1162, 0.11029903, 0.10469773, 0.099380883,
    0.094334038, 0.089543487, 0.084996213, 0.080679863, 0.07658271, 0.072693621, 0.069002032, 0.065497912,
    0.062171741, 0.059014483, 0.056017559, 0.053172828, 0.05047256, 0.04790942, 0.045476443, 0.043167019,
    0.040974875, 0.038894054, 0.036918903, 0.035044056, 0.033264419, 0.031575157, 0.02997168, 0.028449633,
    0.027004879, 0.025633495, 0.024331753, 0.023096117, 0.02192323, 0.020809906, 0.01975312, 0.01875,
};

// Derives a linear function of QP from the two nibbles and folds the result into state and MPS.
// For initValue 110 at QP 30 the slope is -15 and the offset 96; -450 >> 4 is -29, so preState is
// 67 and the state byte 7, meaning pStateIdx 3 with MPS 1. The neutral value 154 has slope 0 and
// gives state byte 1 at every QP.
void ContextModel::init(int qp, int initValue)
{
    int slope = (initValue >> 4) * 5 - 45;
    int offset = ((initValue & 15) << 3) - 16;
    // The clip to 1..126 keeps pStateIdx at 62 or below, so state 63 is never an initial state.
    int preState = Clip3(1, 126, ((slope * Clip3(0, 51, qp)) >> 4) + offset);
    // Values up to 63 give MPS 0 and larger ones MPS 1; the distance from the middle becomes
    // pStateIdx, so 63 yields byte 0 and 64 yields byte 1.
    m_stateByte = (uint8_t)(preState <= 63 ? 126 - 2 * preState : 2 * preState - 127);
    m_touched = 0;
}

// Merges the two transition tables so that a coder can look up the next state without first
// testing whether the bin is the MPS. From state byte 1, bin 1 is the MPS and entry 3 becomes 3;
// bin 0 is the LPS and entry 2 becomes 0.
void ContextModel::buildNextStateTable()
{
    for (int stateByte = 0; stateByte < 128; stateByte++)
    {
        for (int bin = 0; bin < 2; bin++)
        {
            bool mps = bin == (stateByte & 1);
            m_nextState[stateByte * 2 + bin] = mps ? s_nextStateMPS[stateByte] : s_nextStateLPS[stateByte];
        }
    }
}

} // namespace ovra
