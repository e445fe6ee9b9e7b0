// SPDX-License-Identifier: MIT
#pragma once

// The demo's sections, one function each.

void demoMath();
void demoCallbacks();
