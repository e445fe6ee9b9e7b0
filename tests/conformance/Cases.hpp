// SPDX-License-Identifier: MIT
// Cases the conformance kit and our core's own tests share: the kit checks what every core
// must do with them, our core's tests also its own choices (type names, error wording).
#pragma once

#include "quarn_core.h"

namespace kit {

// A map with a callback object under "cb" (held by the map alone) and a vec3 under "vec";
// `id` receives the callback object's id.
inline CoreHandle makeCallbackMap(uint64_t* id) {
  // The caller owns the one reference to the map returned here and must release it; until then the
  // map keeps both entries alive.
  CoreHandle map = quarn_varmap_create();
  // This handle is good only inside the function: the caller gets the id, a plain number, and
  // reaches the object through the map. The id has to be read before the release below, while the
  // reference is still ours.
  CoreHandle callback = quarn_swiftcallback_create();
  *id = quarn_swiftcallback_get_id(callback);
  quarn_varmap_set(map, "cb", callback);
  // Given back only after the map has stored the object and holds a reference of its own: one
  // reference after create, two after set, one again here. Released before the set, the object
  // would have had no holder left.
  quarn_handle_release(callback);
  CoreHandle vec = quarn_fvec3_create(1, 2, 3);
  quarn_varmap_set(map, "vec", vec);
  // The same hand-over as for the callback object, so a test that removes "vec" or clears the map
  // drops the last reference to the vector.
  quarn_handle_release(vec);
  return map;
}

// Every kind of object, each made by a function of its own.
struct KindCase {
  const char* type_name;  // ours; the contract fixes the names of the wrapper kinds only
  bool named_by_contract;
  CoreHandle (*make)();
};

// The lambdas capture nothing and so convert to plain function pointers: the table itself creates
// no core object. Each call of make() gives a new handle, which the caller must release. The float
// and double samples, 0.5 and 0.25, are exact in binary, so a test can compare them with ==.
inline const KindCase kKinds[] = {
    {"quarn::fvec3", true, [] { return quarn_fvec3_create(1, 2, 3); }},
    {"quarn::fvec4", true, [] { return quarn_fvec4_create(1, 2, 3, 4); }},
    {"quarn::fmtx4", true, [] { return quarn_fmtx4_create_identity(); }},
    {"quarn::Timer", true, [] { return quarn_timer_create(); }},
    {"quarn::varmap::VarMap", true, [] { return quarn_varmap_create(); }},
    {"quarn::value::Int", false, [] { return quarn_encode_int(7); }},
    {"quarn::value::Float", false, [] { return quarn_encode_float(0.5f); }},
    {"quarn::value::Double", false, [] { return quarn_encode_double(0.25); }},
    {"quarn::value::String", false, [] { return quarn_encode_string("text"); }},
    {"quarn::SwiftCallback", false, [] { return quarn_swiftcallback_create(); }},
};

// A misused call: runs it with the given handle and says whether the result was neutral.
struct MisuseCase {
  // Written by hand beside the lambda that makes the call; nothing ties the two together, so
  // change both when a row changes.
  const char* function;
  bool (*call)(CoreHandle);
};

// Functions that take a handle of any kind (the decoders: any value), so only null is bad.
inline const MisuseCase kAnyKind[] = {
    {"quarn_handle_retain", [](CoreHandle h) { return quarn_handle_retain(h) == nullptr; }},
    {"quarn_handle_release", [](CoreHandle h) { return quarn_handle_release(h), true; }},
    {"quarn_handle_type_name", [](CoreHandle h) { return !quarn_handle_type_name(h); }},
    {"quarn_handle_use_count", [](CoreHandle h) { return quarn_handle_use_count(h) == 0; }},
    {"quarn_try_decode_int",
     [](CoreHandle h) {
       // Starts at 7 and not 0, so that a decoder which fails but still writes a zero is caught.
       int32_t out = 7;
       // Only bit 0 of the result is looked at: a result of 2 counts as failure, since 2 & 1 is 0,
       // while 1 or 3 counts as success. Both halves must hold for the case to pass.
       return !(quarn_try_decode_int(h, &out) & 1u) && out == 7;
     }},
    {"quarn_try_decode_float",
     [](CoreHandle h) {
       float out = 7;
       // && runs its left side first, so `out` is compared after the decoder has returned. 7 is
       // exact as a float, and the comparison needs no tolerance.
       return !(quarn_try_decode_float(h, &out) & 1u) && out == 7;
     }},
    {"quarn_try_decode_double",
     [](CoreHandle h) {
       double out = 7;
       return !(quarn_try_decode_double(h, &out) & 1u) && out == 7;
     }},
    {"quarn_try_decode_string", [](CoreHandle h) { return quarn_try_decode_string(h) == nullptr; }},
};

// Functions that take a handle of one kind; none of them takes an encoded int.
inline const MisuseCase kOneKind[] = {
    {"quarn_varmap_clone", [](CoreHandle h) { return quarn_varmap_clone(h) == nullptr; }},
    {"quarn_varmap_get", [](CoreHandle h) { return quarn_varmap_get(h, "k") == nullptr; }},
    {"quarn_varmap_set",
     [](CoreHandle h) {
       // A real value, so that the map handle is the only thing wrong with the call.
       CoreHandle value = quarn_fvec3_create(0, 0, 0);
       quarn_varmap_set(h, "k", value);
       // The count is 1 while only the reference from create exists. A set that retained the value
       // before it noticed the bad map would leave 2, and the case would fail. It must be read
       // before the release, which gives up our right to use the handle.
       const bool untouched = quarn_handle_use_count(value) == 1;
       quarn_handle_release(value);
       return untouched;
     }},
    {"quarn_varmap_contains", [](CoreHandle h) { return quarn_varmap_contains(h, "k") == 0; }},
    {"quarn_varmap_remove", [](CoreHandle h) { return quarn_varmap_remove(h, "k"), true; }},
    {"quarn_varmap_size", [](CoreHandle h) { return quarn_varmap_size(h) == 0; }},
    {"quarn_varmap_clear", [](CoreHandle h) { return quarn_varmap_clear(h), true; }},
    {"quarn_varmap_keys",
     [](CoreHandle h) {
       int32_t count = 0;
       // `count` is not checked, only the null array. A pass therefore leaves no array to give
       // back.
       return quarn_varmap_keys(h, &count) == nullptr;
     }},
    {"quarn_varmap_invoke_callback",
     [](CoreHandle h) { return quarn_varmap_invoke_callback(h, "k"), true; }},
    {"quarn_varmap_invoke_callback_1arg",
     [](CoreHandle h) { return quarn_varmap_invoke_callback_1arg(h, "k", nullptr), true; }},
    {"quarn_varmap_invoke_callback_2arg",
     [](CoreHandle h) {
       // The function gives no result to test, so the comma operator supplies true: the case
       // passes once the call returns. The other rows written this way prove no more than that.
       return quarn_varmap_invoke_callback_2arg(h, "k", nullptr, nullptr), true;
     }},
    {"quarn_varmap_invoke_callback_3arg",
     [](CoreHandle h) {
       return quarn_varmap_invoke_callback_3arg(h, "k", nullptr, nullptr, nullptr), true;
     }},
    {"quarn_swiftcallback_get_id", [](CoreHandle h) { return quarn_swiftcallback_get_id(h) == 0; }},
    {"quarn_timer_start", [](CoreHandle h) { return quarn_timer_start(h), true; }},
    {"quarn_timer_end", [](CoreHandle h) { return quarn_timer_end(h), true; }},
    {"quarn_timer_secs_since_start",
     [](CoreHandle h) { return quarn_timer_secs_since_start(h) == 0.0f; }},
    {"quarn_fvec3_get_x", [](CoreHandle h) { return quarn_fvec3_get_x(h) == 0.0f; }},
    {"quarn_fvec3_get_y", [](CoreHandle h) { return quarn_fvec3_get_y(h) == 0.0f; }},
    {"quarn_fvec3_get_z", [](CoreHandle h) { return quarn_fvec3_get_z(h) == 0.0f; }},
    {"quarn_fvec3_set_x", [](CoreHandle h) { return quarn_fvec3_set_x(h, 1), true; }},
    {"quarn_fvec3_set_y", [](CoreHandle h) { return quarn_fvec3_set_y(h, 1), true; }},
    {"quarn_fvec3_set_z", [](CoreHandle h) { return quarn_fvec3_set_z(h, 1), true; }},
    {"quarn_fvec3_length", [](CoreHandle h) { return quarn_fvec3_length(h) == 0.0f; }},
    {"quarn_fvec3_normalized", [](CoreHandle h) { return quarn_fvec3_normalized(h) == nullptr; }},
    {"quarn_fvec4_get_x", [](CoreHandle h) { return quarn_fvec4_get_x(h) == 0.0f; }},
    {"quarn_fvec4_get_y", [](CoreHandle h) { return quarn_fvec4_get_y(h) == 0.0f; }},
    {"quarn_fvec4_get_z", [](CoreHandle h) { return quarn_fvec4_get_z(h) == 0.0f; }},
    {"quarn_fvec4_get_w", [](CoreHandle h) { return quarn_fvec4_get_w(h) == 0.0f; }},
    {"quarn_fvec4_set_x", [](CoreHandle h) { return quarn_fvec4_set_x(h, 1), true; }},
    {"quarn_fvec4_set_y", [](CoreHandle h) { return quarn_fvec4_set_y(h, 1), true; }},
    {"quarn_fvec4_set_z", [](CoreHandle h) { return quarn_fvec4_set_z(h, 1), true; }},
    {"quarn_fvec4_set_w", [](CoreHandle h) { return quarn_fvec4_set_w(h, 1), true; }},
    {"quarn_fvec4_length", [](CoreHandle h) { return quarn_fvec4_length(h) == 0.0f; }},
    {"quarn_fvec4_normalized", [](CoreHandle h) { return quarn_fvec4_normalized(h) == nullptr; }},
    {"quarn_fvec4_dot", [](CoreHandle h) { return quarn_fvec4_dot(h, h) == 0.0f; }},
    {"quarn_fmtx4_get_translation",
     [](CoreHandle h) {
       // Three separate markers, because the function has three outputs.
       float x = 7, y = 7, z = 7;
       quarn_fmtx4_get_translation(h, &x, &y, &z);
       // Each output must be untouched: a call that wrote only x, leaving 0, 7, 7, fails.
       return x == 7 && y == 7 && z == 7;
     }},
    {"quarn_fmtx4_set_translation",
     [](CoreHandle h) { return quarn_fmtx4_set_translation(h, 1, 2, 3), true; }},
    {"quarn_fmtx4_multiply", [](CoreHandle h) { return quarn_fmtx4_multiply(h, h) == nullptr; }},
    {"quarn_fmtx4_inverse", [](CoreHandle h) { return quarn_fmtx4_inverse(h) == nullptr; }},
    {"quarn_fmtx4_transpose", [](CoreHandle h) { return quarn_fmtx4_transpose(h) == nullptr; }},
    {"quarn_fmtx4_transform_vec4",
     [](CoreHandle h) { return quarn_fmtx4_transform_vec4(h, h) == nullptr; }},
};

}  // namespace kit
