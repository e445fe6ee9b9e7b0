// SPDX-License-Identifier: MIT
// The counting allocator of the allocfail build. The libraries' calls to the allocation
// functions come here (ld --wrap): each counts while a run is armed, and the armed one fails
// as it would when memory runs out (null, or std::bad_alloc from a throwing operator new).
// Only the libraries' own calls are wrapped: the application's, the test framework's and
// the C++ runtime's own allocations pass by uncounted.
//
// A program armed from its start (the demo) sets QUARN_ALLOC_FAIL_AT=n; at its exit the
// line "allocfail: <counted> allocations counted, failed: <yes|no>" on standard error says
// whether its run reached the failure.
#include "AllocFail.hpp"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> armed{false};
std::atomic<std::int64_t> counted{0};
std::atomic<std::int64_t> fail_at{0};
std::atomic<bool> failed{false};
bool keep_no_block = false;
bool armed_from_start = false;

bool fails() noexcept {
  if (!armed.load(std::memory_order_acquire)) return false;
  const std::int64_t n = counted.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n != fail_at.load(std::memory_order_relaxed)) return false;
  failed.store(true, std::memory_order_relaxed);
  return true;
}

[[gnu::constructor]] void arm_from_environment() {
  if (const char* pools = std::getenv("QUARN_ALLOC_FAIL_POOLS")) {
    keep_no_block = pools[0] == 'r';
  }
  if (const char* at = std::getenv("QUARN_ALLOC_FAIL_AT")) {
    armed_from_start = true;
    quarn_allocfail_arm(std::strtoll(at, nullptr, 10));
  }
}

[[gnu::destructor]] void report_at_exit() {
  if (!armed_from_start) return;
  const std::int64_t n = quarn_allocfail_counted();
  const bool reached = quarn_allocfail_disarm() != 0;
  std::fprintf(stderr, "allocfail: %lld allocations counted, failed: %s\n",
               static_cast<long long>(n), reached ? "yes" : "no");
}

}  // namespace

extern "C" {

void quarn_allocfail_arm(std::int64_t nth) {
  armed.store(false, std::memory_order_relaxed);
  counted.store(0, std::memory_order_relaxed);
  failed.store(false, std::memory_order_relaxed);
  fail_at.store(nth, std::memory_order_relaxed);
  armed.store(true, std::memory_order_release);
}

int quarn_allocfail_disarm(void) {
  armed.store(false, std::memory_order_release);
  return failed.load(std::memory_order_relaxed) ? 1 : 0;
}

std::int64_t quarn_allocfail_counted(void) { return counted.load(std::memory_order_relaxed); }

int quarn_allocfail_pools_keep_no_block(void) { return keep_no_block ? 1 : 0; }

// The wrapped functions. The names are the linker's: __wrap_ and the symbol.
// NOLINTBEGIN(readability-identifier-naming)
void* __wrap_malloc(std::size_t size) { return fails() ? nullptr : std::malloc(size); }
void* __wrap_calloc(std::size_t n, std::size_t size) {
  return fails() ? nullptr : std::calloc(n, size);
}
void* __wrap_realloc(void* block, std::size_t size) {
  return fails() ? nullptr : std::realloc(block, size);
}
void* __wrap_aligned_alloc(std::size_t alignment, std::size_t size) {
  return fails() ? nullptr : std::aligned_alloc(alignment, size);
}
int __wrap_posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  return fails() ? ENOMEM : posix_memalign(block, alignment, size);
}

// operator new(size_t), new[](size_t), and their nothrow and aligned forms.
void* __wrap__Znwm(std::size_t size) {
  if (fails()) throw std::bad_alloc();
  return ::operator new(size);
}
void* __wrap__Znam(std::size_t size) {
  if (fails()) throw std::bad_alloc();
  return ::operator new[](size);
}
void* __wrap__ZnwmRKSt9nothrow_t(std::size_t size, const std::nothrow_t&) noexcept {
  return fails() ? nullptr : ::operator new(size, std::nothrow);
}
void* __wrap__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t&) noexcept {
  return fails() ? nullptr : ::operator new[](size, std::nothrow);
}
void* __wrap__ZnwmSt11align_val_t(std::size_t size, std::align_val_t alignment) {
  if (fails()) throw std::bad_alloc();
  return ::operator new(size, alignment);
}
void* __wrap__ZnamSt11align_val_t(std::size_t size, std::align_val_t alignment) {
  if (fails()) throw std::bad_alloc();
  return ::operator new[](size, alignment);
}
void* __wrap__ZnwmSt11align_val_tRKSt9nothrow_t(std::size_t size, std::align_val_t alignment,
                                                const std::nothrow_t&) noexcept {
  return fails() ? nullptr : ::operator new(size, alignment, std::nothrow);
}
void* __wrap__ZnamSt11align_val_tRKSt9nothrow_t(std::size_t size, std::align_val_t alignment,
                                                const std::nothrow_t&) noexcept {
  return fails() ? nullptr : ::operator new[](size, alignment, std::nothrow);
}
// NOLINTEND(readability-identifier-naming)

}  // extern "C"
