// SPDX-License-Identifier: MIT
// Encoded values: what the binding passes as callback arguments and what it can store in maps.
#include "Types.hpp"

#include <cstring>
#include <new>

namespace quarn::core {

StringValue* StringValue::make(std::string_view text) noexcept {
  void* memory = line_pool::allocate(sizeof(StringValue) + text.size() + 1);
  if (memory == nullptr) return nullptr;
  auto* value = ::new (memory) StringValue();
  char* chars = reinterpret_cast<char*>(value + 1);
  std::memcpy(chars, text.data(), text.size());
  chars[text.size()] = '\0';
  return value;
}

void StringValue::free(StringValue* value) noexcept {
  const std::size_t size = sizeof(StringValue) + std::strlen(value->text()) + 1;
  value->~StringValue();
  line_pool::free(value, size);
}

namespace {

bool check(const char* function, CoreHandle value, const void* out) noexcept {
  if (value == nullptr) {
    set_null_error(function);
    return false;
  }
  if (out == nullptr) {
    set_error(function, {"null output pointer"});
    return false;
  }
  return true;
}

}  // namespace

}  // namespace quarn::core

using namespace quarn::core;

extern "C" {

CoreHandle quarn_encode_int(int32_t value) { return make_object<IntValue>(__func__, value); }

CoreHandle quarn_encode_float(float value) { return make_object<FloatValue>(__func__, value); }

CoreHandle quarn_encode_double(double value) { return make_object<DoubleValue>(__func__, value); }

CoreHandle quarn_encode_string(const char* text) {
  if (text == nullptr) {
    set_error(__func__, {"null text"});
    return nullptr;
  }
  StringValue* value = StringValue::make(text);
  if (value == nullptr) set_alloc_error(__func__);
  return value;
}

// Decoders widen, never narrow: an int is also a float and a double, a float also a double.
// A value of another kind is an answer, not an error: only null arguments set the last error.

quarn_bool quarn_try_decode_int(CoreHandle value, int32_t* out) {
  if (!check(__func__, value, out) || value->kind != Kind::Int) return 0;
  *out = static_cast<const IntValue*>(value)->value;
  return 1;
}

quarn_bool quarn_try_decode_float(CoreHandle value, float* out) {
  if (!check(__func__, value, out)) return 0;
  switch (value->kind) {
    case Kind::Int: *out = static_cast<float>(static_cast<const IntValue*>(value)->value); return 1;
    case Kind::Float: *out = static_cast<const FloatValue*>(value)->value; return 1;
    default: return 0;
  }
}

quarn_bool quarn_try_decode_double(CoreHandle value, double* out) {
  if (!check(__func__, value, out)) return 0;
  switch (value->kind) {
    case Kind::Int: *out = static_cast<const IntValue*>(value)->value; return 1;
    case Kind::Float: *out = static_cast<const FloatValue*>(value)->value; return 1;
    case Kind::Double: *out = static_cast<const DoubleValue*>(value)->value; return 1;
    default: return 0;
  }
}

const char* quarn_try_decode_string(CoreHandle value) {
  if (!check(__func__, value, value) || value->kind != Kind::String) return nullptr;
  return static_cast<const StringValue*>(value)->text();
}

}  // extern "C"
