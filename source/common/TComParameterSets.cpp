/*
 * Counts how often each in-range reference count occurs in a table and returns the most frequent
 * one, or 0 if no entry qualifies.
 */
#include "TComParameterSets.h"

namespace ovra {

int mostFrequentRefCount(const int32_t* activeRefs, int entryCount)
{
    int histogram[MAX_NUM_REF_PICS + 1] = {};
    for (int i = 0; i < entryCount; i++)
    {
        if (activeRefs[i] >= 0 && activeRefs[i] <= MAX_NUM_REF_PICS)
            histogram[activeRefs[i]]++;
    }
    int best = 0;
    for (int n = 1; n <= MAX_NUM_REF_PICS; n++)
    {
        if (histogram[n] > histogram[best])
            best = n;
    }
    return best;
}

} // namespace ovra
