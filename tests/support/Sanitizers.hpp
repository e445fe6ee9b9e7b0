// SPDX-License-Identifier: MIT
// Which sanitizer a test program is built with (GCC's and Clang's spellings), and what
// follows for the tests.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QUARN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARN_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define QUARN_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUARN_TEST_TSAN 1
#endif
#endif

// A fork of a multi-threaded process is unsupported under ThreadSanitizer, and under
// AddressSanitizer the child can inherit its allocator's lock held by a parent thread.
#if defined(QUARN_TEST_ASAN) || defined(QUARN_TEST_TSAN)
#define QUARN_TEST_NO_FORK 1
#endif
