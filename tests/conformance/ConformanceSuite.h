// The parameterised end-to-end suite: each case is encoded, decoded and judged; the case tables
// of several files instantiate it.
#ifndef OVRA_CONFORMANCE_SUITE_H
#define OVRA_CONFORMANCE_SUITE_H

#include "ConformanceRunner.h"

#include <gtest/gtest.h>

class Conformance : public testing::TestWithParam<conformance::ConformanceCase>
{
};

inline std::string caseName(const testing::TestParamInfo<conformance::ConformanceCase>& param) { return param.param.name; }

#endif // OVRA_CONFORMANCE_SUITE_H
