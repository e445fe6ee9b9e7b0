// SPDX-License-Identifier: MIT
// A core variant replaces one function of our core and takes everything else from it: the
// replaced function reaches ours as the next definition after the variant's own.
#pragma once

#include "quarn_core.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

template <class Function>
Function next(Function, const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) std::abort();
  return reinterpret_cast<Function>(found);
}

// Our core's definition of the function being defined.
#define NEXT(function) next(&function, #function)

// A copy of `text` in a buffer of the calling thread, which the thread's next copy overwrites.
inline const char* threadCopy(const char* text) {
  thread_local std::string buffer;
  if (text == nullptr) return nullptr;
  buffer = text;
  return buffer.c_str();
}

// Whether the handle is an object of that type name (ours).
inline bool isKind(CoreHandle handle, const char* kind) {
  const char* name = quarn_handle_type_name(handle);
  return name != nullptr && std::strcmp(name, kind) == 0;
}

// A new copy of matrix m with the first three elements of its last row 0: the translation of
// its transpose.
inline CoreHandle affinePart(CoreHandle m) {
  CoreHandle transposed = quarn_fmtx4_transpose(m);
  quarn_fmtx4_set_translation(transposed, 0, 0, 0);
  CoreHandle part = quarn_fmtx4_transpose(transposed);
  quarn_handle_release(transposed);
  return part;
}
