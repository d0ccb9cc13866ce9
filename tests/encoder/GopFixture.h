// Settings for the GOP, reference picture and lookahead tests.
#ifndef OVRA_TESTS_GOPFIXTURE_H
#define OVRA_TESTS_GOPFIXTURE_H

#include "TEncCfg.h"

#include <cstring>

// The defaults that matter here: P structure, key-frame interval 250, CDR refresh, lookahead 10.
inline ovra_param_t gopTestParam()
{
    ovra_param_t param;
    memset(&param, 0, sizeof(param));
    param.logLevel = OVRA_LOG_WARNING;
    param.sourceWidth = 64;
    param.sourceHeight = 64;
    param.maxCUSize = 32;
    param.refreshType = 1;
    param.keyframeMax = 250;
    param.lookaheadLength = 10;
    return param;
}

// Builds the GOP structure the way the encoder does while it is configured, then keeps the
// adjusted settings as the configuration's own copy.
inline bool configureGOP(ovra::TEncCfg& cfg, ovra_param_t param)
{
    bool invalid = cfg.initializeGOP(&param);
    cfg.m_param = param;
    return invalid;
}

#endif // OVRA_TESTS_GOPFIXTURE_H
