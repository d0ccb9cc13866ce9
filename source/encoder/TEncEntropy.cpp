#include "TEncEntropy.h"

namespace ovra {

void TEncEntropy::setEntropyCoder(TEncEntropyIf* coder, TComSlice* slice)
{
    m_entropyCoderIf = coder;
    m_entropyCoderIf->setSlice(slice);
}

} // namespace ovra
