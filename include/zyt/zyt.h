/** @file
 * The whole toolkit: includes every header but filter.h and messages.h,
 * which declare what the import module itself exports. */
#ifndef ZYT_ZYT_H
#define ZYT_ZYT_H

#include "zyt/abi.h"
#include "zyt/compound.h"
#include "zyt/level1.h"
#include "zyt/loader.h"
#include "zyt/memory.h"
#include "zyt/profile.h"
#include "zyt/resource.h"
#include "zyt/stream.h"
#include "zyt/strings.h"

#endif /* ZYT_ZYT_H */
