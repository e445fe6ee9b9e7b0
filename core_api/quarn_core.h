/* SPDX-License-Identifier: MIT */
/* The C interface of the engine core, libquarn_core.
 *
 * Every engine object lives behind an opaque, reference-counted CoreHandle.
 * A handle returned by a function carries one reference that the caller owns.
 * No function takes over a reference it is handed: a handle passed to the
 * core is borrowed for the call (what the core keeps, it retains itself), and
 * whoever created a reference gives it back with quarn_handle_release. Texts
 * from the core are NUL-terminated UTF-8 that the core keeps (only the key
 * array of quarn_varmap_keys goes back, through quarn_varmap_free_keys).
 * Texts to the core are NUL-terminated UTF-8 that need only live for the
 * call.
 *
 * Every function may be called from any thread. A null handle, or a handle of
 * another kind than the function takes, sets the last error and gives a
 * neutral result (null, 0, false; output parameters untouched).
 */
#ifndef QUARN_CORE_H
#define QUARN_CORE_H

#include <stdint.h>

/* A static build of the core defines QUARN_CORE_STATIC: its functions stay hidden, so that
 * a shared library linking it does not export them. */
#if defined(QUARN_CORE_STATIC)
#define QUARN_CORE_API
#else
#define QUARN_CORE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One core object or value; null means none. Never looked inside. */
typedef struct quarn_core_object* CoreHandle;

/* Truth results: only the lowest bit carries meaning. */
typedef uint8_t quarn_bool;

/* Entry points the binding hands to the core; the core fires callbacks
 * through them on any thread. The argument handles are lent for the call:
 * an entry point that keeps one retains it. */
typedef void (*quarn_swift_invoke_callback_fn)(uint64_t callback_id, CoreHandle args);
typedef void (*quarn_swift_invoke_callback_2arg_fn)(uint64_t callback_id, CoreHandle arg1,
                                                    CoreHandle arg2);
typedef void (*quarn_swift_invoke_callback_3arg_fn)(uint64_t callback_id, CoreHandle arg1,
                                                    CoreHandle arg2, CoreHandle arg3);

/* Handles. Each object counts its references; the last release frees it and
 * gives back the references it holds. However deeply maps nest, freeing them
 * takes bounded stack, whichever call drops the last reference (a release, or
 * a map's remove, clear or set replacing a value). Type names:
 * "quarn::fvec3", "quarn::fvec4", "quarn::fmtx4", "quarn::Timer",
 * "quarn::varmap::VarMap", "quarn::SwiftCallback", and for encoded values
 * "quarn::value::Int", "quarn::value::Float", "quarn::value::Double",
 * "quarn::value::String". */
/* One more reference; the result is a handle to the same object. */
QUARN_CORE_API CoreHandle quarn_handle_retain(CoreHandle handle);
QUARN_CORE_API void quarn_handle_release(CoreHandle handle);
QUARN_CORE_API const char* quarn_handle_type_name(CoreHandle handle);
QUARN_CORE_API int32_t quarn_handle_use_count(CoreHandle handle);

/* Last error of the calling thread, or null if it has had none. Only failing
 * calls set it; successful ones leave it. Valid until that thread's next
 * failing call. Failing calls and this one work at every point of a thread's
 * and the process's teardown. From the destruction of the thread's
 * thread_local objects on, a text longer than 255 bytes is cut to at most
 * that at a UTF-8 boundary; a longer current text is then replaced by its
 * cut copy, and a pointer to it read before is no longer valid. */
QUARN_CORE_API const char* quarn_get_last_error(void);

/* Lifecycle. init copies the arguments and starts the frame clock (a later
 * init restarts it); poll sets the sync time to the seconds since init; exit
 * stops the clock, and objects stay usable so that they can still be
 * released. Polling before init or after exit only sets the last error. */
QUARN_CORE_API void quarn_swift_init(int32_t argc, char** argv);
QUARN_CORE_API void quarn_swift_poll(void);
QUARN_CORE_API void quarn_swift_exit(void);

/* Variant map: string keys in insertion order (replacing a value keeps its
 * key's place), each holding one reference to a value. Each map has its own
 * lock; lookups do not allocate. A map that holds itself, directly or through
 * other maps, is never freed. */
QUARN_CORE_API CoreHandle quarn_varmap_create(void);
/* A new map with the same entries; the values are shared, not copied. */
QUARN_CORE_API CoreHandle quarn_varmap_clone(CoreHandle map);
/* The value under the key with one reference for the caller, or null. */
QUARN_CORE_API CoreHandle quarn_varmap_get(CoreHandle map, const char* key);
/* Stores the value under the key; the map takes a reference of its own and the
 * caller keeps its reference. A null value is refused (last error). */
QUARN_CORE_API void quarn_varmap_set(CoreHandle map, const char* key, CoreHandle value);
QUARN_CORE_API quarn_bool quarn_varmap_contains(CoreHandle map, const char* key);
QUARN_CORE_API void quarn_varmap_remove(CoreHandle map, const char* key);
QUARN_CORE_API int32_t quarn_varmap_size(CoreHandle map);
QUARN_CORE_API void quarn_varmap_clear(CoreHandle map);
/* Array of *count keys in insertion order (entries may be null), or null.
 * Give it back with quarn_varmap_free_keys and the same count. This core
 * returns null with *count 0 for an empty map and never null entries. */
QUARN_CORE_API char** quarn_varmap_keys(CoreHandle map, int32_t* count);
QUARN_CORE_API void quarn_varmap_free_keys(char** keys, int32_t count);
/* Run the callback object stored under name with 0 to 3 argument handles:
 * the core calls the registered entry point for that many arguments (none
 * goes through the one-argument entry point with null) on the calling thread,
 * with the callback's id and the handles in order, holding no lock of its own,
 * so the callable may use the same map. A missing name, a value that is not a
 * callback object, or no registered entry point sets the last error.
 *
 * The arguments are borrowed: the core neither takes over nor releases a
 * reference to any of them, whether or not the callback ran, and encoded
 * values are no exception. Each stays its owner's, who releases it after the
 * call (a value made by quarn_encode_* for the call, for example). Null
 * arguments are passed on as null. */
QUARN_CORE_API void quarn_varmap_invoke_callback(CoreHandle map, const char* name);
QUARN_CORE_API void quarn_varmap_invoke_callback_1arg(CoreHandle map, const char* name,
                                                      CoreHandle arg1);
QUARN_CORE_API void quarn_varmap_invoke_callback_2arg(CoreHandle map, const char* name,
                                                      CoreHandle arg1, CoreHandle arg2);
QUARN_CORE_API void quarn_varmap_invoke_callback_3arg(CoreHandle map, const char* name,
                                                      CoreHandle arg1, CoreHandle arg2,
                                                      CoreHandle arg3);

/* Value encoding and decoding. An int also decodes as a float and a double, a
 * float also as a double; nothing else converts. A value of another kind
 * decodes as nothing (false or null, out untouched) without an error. */
QUARN_CORE_API CoreHandle quarn_encode_int(int32_t value);
QUARN_CORE_API CoreHandle quarn_encode_float(float value);
QUARN_CORE_API CoreHandle quarn_encode_double(double value);
QUARN_CORE_API CoreHandle quarn_encode_string(const char* text);
QUARN_CORE_API quarn_bool quarn_try_decode_int(CoreHandle value, int32_t* out);
QUARN_CORE_API quarn_bool quarn_try_decode_float(CoreHandle value, float* out);
QUARN_CORE_API quarn_bool quarn_try_decode_double(CoreHandle value, double* out);
/* The text of a string value (kept by the value), or null. */
QUARN_CORE_API const char* quarn_try_decode_string(CoreHandle value);

/* Callback objects and the binding's entry points. Ids start at 1 and are
 * never reused. Registering null removes an entry point. */
QUARN_CORE_API CoreHandle quarn_swiftcallback_create(void);
QUARN_CORE_API uint64_t quarn_swiftcallback_get_id(CoreHandle callback);
QUARN_CORE_API void quarn_register_swift_callback_invoker(quarn_swift_invoke_callback_fn fn);
QUARN_CORE_API void
quarn_register_swift_callback_invoker_2arg(quarn_swift_invoke_callback_2arg_fn fn);
QUARN_CORE_API void
quarn_register_swift_callback_invoker_3arg(quarn_swift_invoke_callback_3arg_fn fn);

/* Timer (seconds, on a steady clock): 0 until started; while running, the time
 * since the start; after end, the measured interval (a second end changes
 * nothing). Starting again restarts the measurement. The sync time is the
 * frame clock of quarn_swift_poll, 0 before init. */
QUARN_CORE_API CoreHandle quarn_timer_create(void);
QUARN_CORE_API void quarn_timer_start(CoreHandle timer);
QUARN_CORE_API void quarn_timer_end(CoreHandle timer);
QUARN_CORE_API float quarn_timer_secs_since_start(CoreHandle timer);
QUARN_CORE_API float quarn_timer_get_sync_time(void);

/* Vectors. Lengths are computed without overflow or underflow on the way, so
 * any vector of finite components normalises to unit length. The zero vector
 * and a vector with an infinite or NaN component have no direction:
 * normalising one gives a copy of it and sets the last error. */

/* Three-component vector */
QUARN_CORE_API CoreHandle quarn_fvec3_create(float x, float y, float z);
QUARN_CORE_API float quarn_fvec3_get_x(CoreHandle v);
QUARN_CORE_API float quarn_fvec3_get_y(CoreHandle v);
QUARN_CORE_API float quarn_fvec3_get_z(CoreHandle v);
QUARN_CORE_API void quarn_fvec3_set_x(CoreHandle v, float value);
QUARN_CORE_API void quarn_fvec3_set_y(CoreHandle v, float value);
QUARN_CORE_API void quarn_fvec3_set_z(CoreHandle v, float value);
QUARN_CORE_API float quarn_fvec3_length(CoreHandle v);
QUARN_CORE_API CoreHandle quarn_fvec3_normalized(CoreHandle v);

/* Four-component vector */
QUARN_CORE_API CoreHandle quarn_fvec4_create(float x, float y, float z, float w);
QUARN_CORE_API float quarn_fvec4_get_x(CoreHandle v);
QUARN_CORE_API float quarn_fvec4_get_y(CoreHandle v);
QUARN_CORE_API float quarn_fvec4_get_z(CoreHandle v);
QUARN_CORE_API float quarn_fvec4_get_w(CoreHandle v);
QUARN_CORE_API void quarn_fvec4_set_x(CoreHandle v, float value);
QUARN_CORE_API void quarn_fvec4_set_y(CoreHandle v, float value);
QUARN_CORE_API void quarn_fvec4_set_z(CoreHandle v, float value);
QUARN_CORE_API void quarn_fvec4_set_w(CoreHandle v, float value);
QUARN_CORE_API float quarn_fvec4_length(CoreHandle v);
QUARN_CORE_API CoreHandle quarn_fvec4_normalized(CoreHandle v);
QUARN_CORE_API float quarn_fvec4_dot(CoreHandle a, CoreHandle b);

/* 4x4 matrix: column-major, acting on column vectors; angles in radians,
 * counter-clockwise about the axis. multiply(a, b) is a*b: b acts first.
 * The translation is elements 12, 13 and 14 (column 3). The inverse of a
 * singular matrix is all NaN, with the last error set. */
QUARN_CORE_API CoreHandle quarn_fmtx4_create_identity(void);
QUARN_CORE_API CoreHandle quarn_fmtx4_create_translation(float x, float y, float z);
QUARN_CORE_API CoreHandle quarn_fmtx4_create_scale(float x, float y, float z);
QUARN_CORE_API CoreHandle quarn_fmtx4_create_rotation_x(float angle);
QUARN_CORE_API CoreHandle quarn_fmtx4_create_rotation_y(float angle);
QUARN_CORE_API CoreHandle quarn_fmtx4_create_rotation_z(float angle);
QUARN_CORE_API void quarn_fmtx4_get_translation(CoreHandle m, float* x, float* y, float* z);
QUARN_CORE_API void quarn_fmtx4_set_translation(CoreHandle m, float x, float y, float z);
QUARN_CORE_API CoreHandle quarn_fmtx4_multiply(CoreHandle a, CoreHandle b);
QUARN_CORE_API CoreHandle quarn_fmtx4_inverse(CoreHandle m);
QUARN_CORE_API CoreHandle quarn_fmtx4_transpose(CoreHandle m);
QUARN_CORE_API CoreHandle quarn_fmtx4_transform_vec4(CoreHandle m, CoreHandle v);

/* Diagnostics, not used by the binding: the number of live core objects of
 * every kind. */
QUARN_CORE_API int64_t quarn_debug_live_object_count(void);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_CORE_H */
