/* SPDX-License-Identifier: MIT */
/** \file
 * The C interface of the engine core, libquarn_core.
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

/** Marks the functions that leave the shared library libquarn_core. A static build of the
 * core defines QUARN_CORE_STATIC: its functions stay hidden, so that a shared library linking
 * it does not export them. */
#if defined(QUARN_CORE_STATIC)
#define QUARN_CORE_API
#else
#define QUARN_CORE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** One core object or value; null means none. Never looked inside. */
typedef struct quarn_core_object* CoreHandle;

/** Truth results: only the lowest bit carries meaning. */
typedef uint8_t quarn_bool;

/** \name Entry points
 * Entry points the binding hands to the core; the core fires callbacks
 * through them on any thread. The argument handles are lent for the call:
 * an entry point that keeps one retains it.
 * @{ */
/** Runs the callback `callback_id` with no argument or one (`args`, null for
 * none). */
typedef void (*quarn_swift_invoke_callback_fn)(uint64_t callback_id, CoreHandle args);
/** Runs the callback `callback_id` with two arguments. */
typedef void (*quarn_swift_invoke_callback_2arg_fn)(uint64_t callback_id, CoreHandle arg1,
                                                    CoreHandle arg2);
/** Runs the callback `callback_id` with three arguments. */
typedef void (*quarn_swift_invoke_callback_3arg_fn)(uint64_t callback_id, CoreHandle arg1,
                                                    CoreHandle arg2, CoreHandle arg3);
/** @} */

/** \name Handles
 * Each object counts its references; the last release frees it and
 * gives back the references it holds. However deeply maps nest, freeing them
 * takes bounded stack, whichever call drops the last reference (a release, or
 * a map's remove, clear or set replacing a value). Type names:
 * "quarn::fvec3", "quarn::fvec4", "quarn::fmtx4", "quarn::Timer",
 * "quarn::varmap::VarMap", "quarn::SwiftCallback", and for encoded values
 * "quarn::value::Int", "quarn::value::Float", "quarn::value::Double",
 * "quarn::value::String".
 * @{ */
/** One more reference; the result is a handle to the same object. */
QUARN_CORE_API CoreHandle quarn_handle_retain(CoreHandle handle);
/** Gives one reference back; the last one frees the object. */
QUARN_CORE_API void quarn_handle_release(CoreHandle handle);
/** The object's type name (one of those above), kept by the core; null for a
 * null handle. */
QUARN_CORE_API const char* quarn_handle_type_name(CoreHandle handle);
/** The object's reference count at the time of the call; 0 for a null
 * handle. */
QUARN_CORE_API int32_t quarn_handle_use_count(CoreHandle handle);
/** @} */

/** Last error of the calling thread, or null if it has had none. Only failing
 * calls set it; successful ones leave it. Valid until that thread's next
 * failing call. Failing calls and this one work at every point of a thread's
 * and the process's teardown. From the destruction of the thread's
 * thread_local objects on, a text longer than 255 bytes is cut to at most
 * that at a UTF-8 boundary; a longer current text is then replaced by its
 * cut copy, and a pointer to it read before is no longer valid. */
QUARN_CORE_API const char* quarn_get_last_error(void);

/** \name Lifecycle
 * init copies the arguments and starts the frame clock (a later
 * init restarts it); poll sets the sync time to the seconds since init; exit
 * stops the clock, and objects stay usable so that they can still be
 * released. Polling before init or after exit only sets the last error.
 * @{ */
/** Starts the core with a copy of the process's arguments. */
QUARN_CORE_API void quarn_swift_init(int32_t argc, char** argv);
/** The core's frame work: sets the sync time to the seconds since init. */
QUARN_CORE_API void quarn_swift_poll(void);
/** Stops the core. */
QUARN_CORE_API void quarn_swift_exit(void);
/** @} */

/** \name Variant map
 * String keys in insertion order (replacing a value keeps its
 * key's place), each holding one reference to a value. Each map has its own
 * lock; lookups do not allocate. A map that holds itself, directly or through
 * other maps, is never freed. A null key is refused (last error).
 * @{ */
/** A new empty map ("quarn::varmap::VarMap"). */
QUARN_CORE_API CoreHandle quarn_varmap_create(void);
/** A new map with the same entries; the values are shared, not copied. */
QUARN_CORE_API CoreHandle quarn_varmap_clone(CoreHandle map);
/** The value under the key with one reference for the caller, or null. */
QUARN_CORE_API CoreHandle quarn_varmap_get(CoreHandle map, const char* key);
/** Stores the value under the key; the map takes a reference of its own and the
 * caller keeps its reference. A null value is refused (last error). */
QUARN_CORE_API void quarn_varmap_set(CoreHandle map, const char* key, CoreHandle value);
/** Whether the map holds the key. */
QUARN_CORE_API quarn_bool quarn_varmap_contains(CoreHandle map, const char* key);
/** Removes the entry under the key, giving back the map's reference to its
 * value; a missing key changes nothing. */
QUARN_CORE_API void quarn_varmap_remove(CoreHandle map, const char* key);
/** The number of entries. */
QUARN_CORE_API int32_t quarn_varmap_size(CoreHandle map);
/** Removes every entry, giving back the map's references to the values. */
QUARN_CORE_API void quarn_varmap_clear(CoreHandle map);
/** Array of *count keys in insertion order (entries may be null), or null.
 * Give it back with quarn_varmap_free_keys and the same count. This core
 * returns null with *count 0 for an empty map and never null entries. */
QUARN_CORE_API char** quarn_varmap_keys(CoreHandle map, int32_t* count);
/** Gives back an array from quarn_varmap_keys, with the count it reported. */
QUARN_CORE_API void quarn_varmap_free_keys(char** keys, int32_t count);
/** @} */

/** \name Invocation
 * Run the callback object stored under name with 0 to 3 argument handles:
 * the core calls the registered entry point for that many arguments (none
 * goes through the one-argument entry point with null) on the calling thread,
 * with the callback's id and the handles in order, holding no lock of its own,
 * so the callable may use the same map. A missing or null name, a value that is not a
 * callback object, or no registered entry point sets the last error.
 *
 * The arguments are borrowed: the core neither takes over nor releases a
 * reference to any of them, whether or not the callback ran, and encoded
 * values are no exception. Each stays its owner's, who releases it after the
 * call (a value made by quarn_encode_* for the call, for example). Null
 * arguments are passed on as null.
 * @{ */
/** Runs the callback under `name` without arguments. */
QUARN_CORE_API void quarn_varmap_invoke_callback(CoreHandle map, const char* name);
/** Runs the callback under `name` with one argument. */
QUARN_CORE_API void quarn_varmap_invoke_callback_1arg(CoreHandle map, const char* name,
                                                      CoreHandle arg1);
/** Runs the callback under `name` with two arguments. */
QUARN_CORE_API void quarn_varmap_invoke_callback_2arg(CoreHandle map, const char* name,
                                                      CoreHandle arg1, CoreHandle arg2);
/** Runs the callback under `name` with three arguments. */
QUARN_CORE_API void quarn_varmap_invoke_callback_3arg(CoreHandle map, const char* name,
                                                      CoreHandle arg1, CoreHandle arg2,
                                                      CoreHandle arg3);
/** @} */

/** \name Values
 * Value encoding and decoding. An int also decodes as a float and a double, a
 * float also as a double; nothing else converts. A value of another kind
 * decodes as nothing (false or null, out untouched) without an error.
 * @{ */
/** A new integer value ("quarn::value::Int"). */
QUARN_CORE_API CoreHandle quarn_encode_int(int32_t value);
/** A new float value ("quarn::value::Float"). */
QUARN_CORE_API CoreHandle quarn_encode_float(float value);
/** A new double value ("quarn::value::Double"). */
QUARN_CORE_API CoreHandle quarn_encode_double(double value);
/** A new string value ("quarn::value::String") holding a copy of the text. */
QUARN_CORE_API CoreHandle quarn_encode_string(const char* text);
/** Writes an integer value to *out; false for any other kind. */
QUARN_CORE_API quarn_bool quarn_try_decode_int(CoreHandle value, int32_t* out);
/** Writes a float or integer value to *out; false for any other kind. */
QUARN_CORE_API quarn_bool quarn_try_decode_float(CoreHandle value, float* out);
/** Writes a double, float or integer value to *out; false for any other
 * kind. */
QUARN_CORE_API quarn_bool quarn_try_decode_double(CoreHandle value, double* out);
/** The text of a string value (kept by the value), or null. */
QUARN_CORE_API const char* quarn_try_decode_string(CoreHandle value);
/** @} */

/** \name Callback objects
 * Callback objects and the binding's entry points. Ids start at 1 and are
 * never reused. Registering null removes an entry point.
 * @{ */
/** A new callback object ("quarn::SwiftCallback") with a new id. */
QUARN_CORE_API CoreHandle quarn_swiftcallback_create(void);
/** The callback object's id; 0 for a handle of another kind. */
QUARN_CORE_API uint64_t quarn_swiftcallback_get_id(CoreHandle callback);
/** Sets the entry point for invocations with no argument or one. */
QUARN_CORE_API void quarn_register_swift_callback_invoker(quarn_swift_invoke_callback_fn fn);
/** Sets the entry point for invocations with two arguments. */
QUARN_CORE_API void
quarn_register_swift_callback_invoker_2arg(quarn_swift_invoke_callback_2arg_fn fn);
/** Sets the entry point for invocations with three arguments. */
QUARN_CORE_API void
quarn_register_swift_callback_invoker_3arg(quarn_swift_invoke_callback_3arg_fn fn);
/** @} */

/** \name Timer
 * Seconds, on a steady clock: 0 until started; while running, the time
 * since the start; after end, the measured interval (a second end changes
 * nothing). Starting again restarts the measurement. The sync time is the
 * frame clock of quarn_swift_poll, 0 before init.
 * @{ */
/** A new timer ("quarn::Timer"), not started. */
QUARN_CORE_API CoreHandle quarn_timer_create(void);
/** Starts, or restarts, the measurement. */
QUARN_CORE_API void quarn_timer_start(CoreHandle timer);
/** Ends the measurement. */
QUARN_CORE_API void quarn_timer_end(CoreHandle timer);
/** The seconds as described above. */
QUARN_CORE_API float quarn_timer_secs_since_start(CoreHandle timer);
/** The sync time: seconds since init as of the latest poll. */
QUARN_CORE_API float quarn_timer_get_sync_time(void);
/** @} */

/** \name Three-component vector
 * "quarn::fvec3". Lengths are computed without overflow or underflow on the
 * way, so any vector of finite components normalises to unit length. The zero
 * vector and a vector with an infinite or NaN component have no direction:
 * normalising one gives a copy of it and sets the last error.
 * @{ */
/** A new vector (x, y, z). */
QUARN_CORE_API CoreHandle quarn_fvec3_create(float x, float y, float z);
/** The x component. */
QUARN_CORE_API float quarn_fvec3_get_x(CoreHandle v);
/** The y component. */
QUARN_CORE_API float quarn_fvec3_get_y(CoreHandle v);
/** The z component. */
QUARN_CORE_API float quarn_fvec3_get_z(CoreHandle v);
/** Sets the x component. */
QUARN_CORE_API void quarn_fvec3_set_x(CoreHandle v, float value);
/** Sets the y component. */
QUARN_CORE_API void quarn_fvec3_set_y(CoreHandle v, float value);
/** Sets the z component. */
QUARN_CORE_API void quarn_fvec3_set_z(CoreHandle v, float value);
/** The Euclidean length. */
QUARN_CORE_API float quarn_fvec3_length(CoreHandle v);
/** A new vector of length 1 in the same direction. */
QUARN_CORE_API CoreHandle quarn_fvec3_normalized(CoreHandle v);
/** @} */

/** \name Four-component vector
 * "quarn::fvec4"; lengths and normalising as for the three-component vector.
 * @{ */
/** A new vector (x, y, z, w). */
QUARN_CORE_API CoreHandle quarn_fvec4_create(float x, float y, float z, float w);
/** The x component. */
QUARN_CORE_API float quarn_fvec4_get_x(CoreHandle v);
/** The y component. */
QUARN_CORE_API float quarn_fvec4_get_y(CoreHandle v);
/** The z component. */
QUARN_CORE_API float quarn_fvec4_get_z(CoreHandle v);
/** The w component. */
QUARN_CORE_API float quarn_fvec4_get_w(CoreHandle v);
/** Sets the x component. */
QUARN_CORE_API void quarn_fvec4_set_x(CoreHandle v, float value);
/** Sets the y component. */
QUARN_CORE_API void quarn_fvec4_set_y(CoreHandle v, float value);
/** Sets the z component. */
QUARN_CORE_API void quarn_fvec4_set_z(CoreHandle v, float value);
/** Sets the w component. */
QUARN_CORE_API void quarn_fvec4_set_w(CoreHandle v, float value);
/** The Euclidean length of all four components. */
QUARN_CORE_API float quarn_fvec4_length(CoreHandle v);
/** A new vector of length 1 in the same direction. */
QUARN_CORE_API CoreHandle quarn_fvec4_normalized(CoreHandle v);
/** The dot product of two four-component vectors. */
QUARN_CORE_API float quarn_fvec4_dot(CoreHandle a, CoreHandle b);
/** @} */

/** \name 4x4 matrix
 * "quarn::fmtx4": column-major, acting on column vectors; angles in radians,
 * counter-clockwise about the axis. multiply(a, b) is a*b: b acts first.
 * The translation is elements 12, 13 and 14 (column 3). The inverse of a
 * singular matrix is all NaN, with the last error set.
 * @{ */
/** A new identity matrix. */
QUARN_CORE_API CoreHandle quarn_fmtx4_create_identity(void);
/** A new matrix that moves a point by (x, y, z). */
QUARN_CORE_API CoreHandle quarn_fmtx4_create_translation(float x, float y, float z);
/** A new matrix that scales each axis by its factor. */
QUARN_CORE_API CoreHandle quarn_fmtx4_create_scale(float x, float y, float z);
/** A new matrix that turns `angle` about the x axis. */
QUARN_CORE_API CoreHandle quarn_fmtx4_create_rotation_x(float angle);
/** A new matrix that turns `angle` about the y axis. */
QUARN_CORE_API CoreHandle quarn_fmtx4_create_rotation_y(float angle);
/** A new matrix that turns `angle` about the z axis. */
QUARN_CORE_API CoreHandle quarn_fmtx4_create_rotation_z(float angle);
/** Writes the translation to *x, *y and *z. */
QUARN_CORE_API void quarn_fmtx4_get_translation(CoreHandle m, float* x, float* y, float* z);
/** Replaces the translation. */
QUARN_CORE_API void quarn_fmtx4_set_translation(CoreHandle m, float x, float y, float z);
/** A new matrix a*b. */
QUARN_CORE_API CoreHandle quarn_fmtx4_multiply(CoreHandle a, CoreHandle b);
/** A new matrix: the inverse. */
QUARN_CORE_API CoreHandle quarn_fmtx4_inverse(CoreHandle m);
/** A new matrix: the transpose. */
QUARN_CORE_API CoreHandle quarn_fmtx4_transpose(CoreHandle m);
/** A new four-component vector: m applied to v. */
QUARN_CORE_API CoreHandle quarn_fmtx4_transform_vec4(CoreHandle m, CoreHandle v);
/** @} */

/** Diagnostics, not used by the binding: the number of live core objects of
 * every kind. */
QUARN_CORE_API int64_t quarn_debug_live_object_count(void);

/** Diagnostics, not used by the binding: the number of memory blocks the core keeps
 * for readers that may still be reading them (freed, not yet given back); exact
 * while no thread is writing. */
QUARN_CORE_API int64_t quarn_debug_retired_count(void);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_CORE_H */
