// SPDX-License-Identifier: MIT
// The allocation-failure hook of the allocfail build (QUARN_ALLOC_FAIL, a test-only option):
// both libraries are linked with their allocation calls wrapped (ld --wrap, see
// cmake/QuarnAllocFail.cmake), so that every allocation they make passes through a counter
// that fails the armed one. No other build has this header's functions, or calls them.
#pragma once

#include <cstdint>

extern "C" {

// Counts every wrapped allocation from now on and fails the nth one (from 1) once; 0 counts
// without failing. Any thread's allocations count while armed.
void quarn_allocfail_arm(std::int64_t nth);
// Stops counting; whether the armed allocation was reached (and failed).
int quarn_allocfail_disarm(void);
// The allocations counted since the last arm.
std::int64_t quarn_allocfail_counted(void);
// Whether the pools keep no freed block (QUARN_ALLOC_FAIL_POOLS=refill in the environment),
// so that every object's block is an allocation, and a failure point, of its own.
int quarn_allocfail_pools_keep_no_block(void);

}  // extern "C"
