// SPDX-License-Identifier: MIT
// Three- and four-component float vectors.
#include "Types.hpp"

#include <cmath>
#include <new>
#include <type_traits>

namespace quarn::core {
namespace {

// Relaxed component access: a plain load or store, yet free of data races.
template <class V>
float get(CoreHandle handle, int i, const char* function) noexcept {
  // The index is not checked against the extent of c, so each caller must pass one that the type
  // has.
  const V* v = as<V>(handle, function);
  return v != nullptr ? v->c[i].load(std::memory_order_relaxed) : 0.0f;
}

// A handle that as rejects changes nothing. The store is relaxed and covers one component, so a
// reader may see a new x beside an old y.
template <class V>
void set(CoreHandle handle, int i, float value, const char* function) noexcept {
  if (V* v = as<V>(handle, function)) v->c[i].store(value, std::memory_order_relaxed);
}

template <std::size_t N>
using Components = std::array<double, N>;

// N comes from the declared type of c, which must be a built-in array: std::extent_v is 0 for a
// class type such as std::array, and the loop would then copy nothing.
template <class V, std::size_t N = std::extent_v<decltype(V::c)>>
Components<N> load(const V& v) noexcept {
  Components<N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = v.c[i].load(std::memory_order_relaxed);
  return out;
}

// In double, so that no float square overflows or underflows on the way.
template <std::size_t N>
double length(const Components<N>& c) noexcept {
  // The largest float, about 3.4e38, squares to about 1.2e77, and the smallest subnormal, about
  // 1.4e-45, to about 2e-90; both lie well within double's normal range.
  double sum = 0.0;
  for (double x : c) sum += x * x;
  return std::sqrt(sum);
}

template <class V>
float length_of(CoreHandle handle, const char* function) noexcept {
  const V* v = as<V>(handle, function);
  return v != nullptr ? static_cast<float>(length(load(*v))) : 0.0f;
}

// The zero vector has no direction, nor has a vector with an infinite or NaN component (its
// length is not finite; finite floats always give a finite length in double): either gives a
// copy of itself, with an error text.
template <class V>
CoreHandle normalized(CoreHandle handle, const char* function) noexcept {
  const V* v = as<V>(handle, function);
  if (v == nullptr) return nullptr;
  // Length and division both work on this one snapshot, so a concurrent set cannot make the
  // divisor disagree with the components.
  auto c = load(*v);
  const double len = length(c);
  // The exact comparison is enough: since no square of a nonzero float underflows, only a vector
  // of zeros (of either sign) gets here.
  if (len == 0.0) {
    set_error(function, {"cannot normalise a zero-length vector"});
  } else if (!std::isfinite(len)) {
    set_error(function, {"cannot normalise a vector with a non-finite component"});
  } else {
    // (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
    for (double& x : c) x /= len;
  }
  // Both error branches also arrive here with c undivided, so a null result never stands for a
  // missing direction. Any type other than Vec3 takes the four-component branch.
  if constexpr (std::is_same_v<V, Vec3>) {
    return make_object<V>(function, static_cast<float>(c[0]), static_cast<float>(c[1]),
                          static_cast<float>(c[2]));
  } else {
    return make_object<V>(function, static_cast<float>(c[0]), static_cast<float>(c[1]),
                          static_cast<float>(c[2]), static_cast<float>(c[3]));
  }
}

}  // namespace
}  // namespace quarn::core

using namespace quarn::core;

extern "C" {

CoreHandle quarn_fvec3_create(float x, float y, float z) {
  // __func__ is passed down from each exported function so that error texts name the function the
  // caller used, not a shared template.
  return make_object<Vec3>(__func__, x, y, z);
}

float quarn_fvec3_get_x(CoreHandle v) { return get<Vec3>(v, 0, __func__); }
float quarn_fvec3_get_y(CoreHandle v) { return get<Vec3>(v, 1, __func__); }
float quarn_fvec3_get_z(CoreHandle v) { return get<Vec3>(v, 2, __func__); }
void quarn_fvec3_set_x(CoreHandle v, float value) { set<Vec3>(v, 0, value, __func__); }
void quarn_fvec3_set_y(CoreHandle v, float value) { set<Vec3>(v, 1, value, __func__); }
void quarn_fvec3_set_z(CoreHandle v, float value) { set<Vec3>(v, 2, value, __func__); }
float quarn_fvec3_length(CoreHandle v) { return length_of<Vec3>(v, __func__); }
CoreHandle quarn_fvec3_normalized(CoreHandle v) { return normalized<Vec3>(v, __func__); }

CoreHandle quarn_fvec4_create(float x, float y, float z, float w) {
  return make_object<Vec4>(__func__, x, y, z, w);
}

float quarn_fvec4_get_x(CoreHandle v) { return get<Vec4>(v, 0, __func__); }
float quarn_fvec4_get_y(CoreHandle v) { return get<Vec4>(v, 1, __func__); }
float quarn_fvec4_get_z(CoreHandle v) { return get<Vec4>(v, 2, __func__); }
// Index 3 exists only in the four-component type.
float quarn_fvec4_get_w(CoreHandle v) { return get<Vec4>(v, 3, __func__); }
void quarn_fvec4_set_x(CoreHandle v, float value) { set<Vec4>(v, 0, value, __func__); }
void quarn_fvec4_set_y(CoreHandle v, float value) { set<Vec4>(v, 1, value, __func__); }
void quarn_fvec4_set_z(CoreHandle v, float value) { set<Vec4>(v, 2, value, __func__); }
void quarn_fvec4_set_w(CoreHandle v, float value) { set<Vec4>(v, 3, value, __func__); }
float quarn_fvec4_length(CoreHandle v) { return length_of<Vec4>(v, __func__); }
CoreHandle quarn_fvec4_normalized(CoreHandle v) { return normalized<Vec4>(v, __func__); }

float quarn_fvec4_dot(CoreHandle a, CoreHandle b) {
  const Vec4* va = as<Vec4>(a, __func__);
  // A rejected first handle returns before b is looked at.
  if (va == nullptr) return 0.0f;
  const Vec4* vb = as<Vec4>(b, __func__);
  if (vb == nullptr) return 0.0f;
  const auto ca = load(*va);
  const auto cb = load(*vb);
  double sum = 0.0;
  // (1, 2, 3, 4) and (5, 6, 7, 8) give 5 + 12 + 21 + 32 = 70, rounded to float only once, at the
  // return.
  for (std::size_t i = 0; i < ca.size(); ++i) sum += ca[i] * cb[i];
  return static_cast<float>(sum);
}

}  // extern "C"
