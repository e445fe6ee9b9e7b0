// SPDX-License-Identifier: MIT
#pragma once

// The core's optional fast paths, each null where the core lacks it; every caller then takes
// the required functions that do the same.

#include <quarn_core.h>

namespace quarn::detail {

struct OptionalCore {
  decltype(&quarn_varmap_try_get_int) tryGetInt;
  decltype(&quarn_varmap_try_get_float) tryGetFloat;
  decltype(&quarn_varmap_try_get_double) tryGetDouble;
  decltype(&quarn_varmap_set_taking) setTaking;
};

// Resolved by the loader with the core (weak references): constant-initialised, so nothing
// is built at run time that a thread or a fork could catch half done. Tests put the fake
// core's functions here; nothing else writes it.
extern OptionalCore optionalCore;

}  // namespace quarn::detail
