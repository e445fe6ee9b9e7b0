# SPDX-License-Identifier: MIT
# The allocfail build (QUARN_ALLOC_FAIL, for tests only): both libraries, and the programs
# that test them, are linked with their allocation calls wrapped (ld --wrap), so that each
# goes through the counting allocator of tests/allocfail/hook, which fails the armed one.
# Other builds have neither the hook nor the wrapping: the option costs them nothing.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  message(FATAL_ERROR "QUARN_ALLOC_FAIL needs a GNU-compatible linker on Linux (ld --wrap)")
endif()
add_library(quarn_allocfail_hook SHARED ${PROJECT_SOURCE_DIR}/tests/allocfail/hook/AllocFail.cpp)
target_include_directories(quarn_allocfail_hook PUBLIC ${PROJECT_SOURCE_DIR}/internal)
target_compile_definitions(quarn_allocfail_hook PUBLIC QUARN_ALLOC_FAIL=1)
target_link_libraries(quarn_allocfail_hook PRIVATE quarn_build_options)

# The malloc family and every operator new, by their symbols (x86-64 and aarch64 mangling).
set(quarn_allocfail_wrapped malloc calloc realloc aligned_alloc posix_memalign
    _Znwm _Znam _ZnwmRKSt9nothrow_t _ZnamRKSt9nothrow_t _ZnwmSt11align_val_t
    _ZnamSt11align_val_t _ZnwmSt11align_val_tRKSt9nothrow_t _ZnamSt11align_val_tRKSt9nothrow_t)
list(TRANSFORM quarn_allocfail_wrapped PREPEND "LINKER:--wrap=")

# The target's own allocation calls fail when armed.
function(quarn_wrap_allocations target)
  target_link_options(${target} PRIVATE ${quarn_allocfail_wrapped})
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:quarn_allocfail_hook>)
endfunction()
