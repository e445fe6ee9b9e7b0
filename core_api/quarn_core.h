/* SPDX-License-Identifier: MIT */
/** \file
 * The C interface of the engine core, libquarn_core, and the contract every build of the
 * core keeps.
 *
 * The contract is a list of numbered promises, [C1] to [C39]. Each is either *required*:
 * every core must keep it, because the binding or the design relies on it (the binding's
 * sources cite the number where they do); or *this core*: a choice of the core in core/,
 * which another core may make differently and on which nothing outside core/ and its own
 * tests relies. `scripts/check-core LIBRARY` checks a core against every required promise.
 * A promise given with a group of functions covers each function of the group.
 *
 * Functions, too, are *required* or *optional*. Every function declared here is required,
 * and a core exports it, unless its own comment starts with "*Optional*": a core may lack
 * such a function, and where it has one, the function keeps the promises its comment states.
 * The binding calls the optional fast paths ([C38], [C39]) where the core has them, each
 * looked up once when the binding is loaded, and otherwise the required functions that do the
 * same; it calls no other optional function.
 *
 * - [C1] *required*. References: a handle that a function returns carries one reference
 *   that the caller owns; null means none, and a function that is to make an object gives
 *   null only when it cannot. No function takes over, or gives back, a reference it is
 *   handed (but the optional quarn_varmap_set_taking, which takes one over, [C39]): a
 *   handle passed in is borrowed for the call, and what the core keeps beyond the call it
 *   retains itself. Whoever owns a reference gives it back once, with
 *   quarn_handle_release. A handle used after its object's last reference went is the
 *   caller's fault, and undefined.
 * - [C2] *required*. Texts to the core are NUL-terminated UTF-8 (a fast path's key is
 *   given with its length instead) that need only live for the call: the core copies what
 *   it keeps. Every text, the empty one included, is a key.
 * - [C3] *required*. Texts from the core are NUL-terminated UTF-8 that the core keeps: the
 *   caller neither frees nor changes them (only the key array of quarn_varmap_keys goes
 *   back, [C21]). Each function says how long its text stays valid.
 * - [C4] *required*. Threads: every function may be called from any thread, and
 *   concurrently, on one object as on different ones, with no data race: what a call writes
 *   (a component, a map entry, a reference count) a concurrent call reads whole, no
 *   concurrent retain or release is lost, and a map written by several threads at once stays
 *   consistent. A call that reads several components (a translation, a product, a length)
 *   while another thread writes them need not see them from one moment, though each
 *   component it reads is one that a call wrote (*this core*: a matrix call sees one
 *   moment). Wrappers give their references back on whichever thread drops them.
 * - [C5] *required*. Bad handles: a null handle, or a handle of another kind than the
 *   function takes, in any of its handle parameters (the value that quarn_varmap_set is to
 *   store included), sets the calling thread's last error ([C16]) and gives a neutral result
 *   (null, 0, 0.0, false; output parameters untouched unless the function says otherwise);
 *   nothing changes (a map's size, keys and order included) and no reference is taken or
 *   given back.
 * - [C6] *this core*. The last error's text is "<function>: <reason>". A null text where a
 *   text is taken, and a null output pointer of a decoder or of quarn_varmap_keys, are
 *   refused like a bad handle; quarn_fmtx4_get_translation skips a null output pointer.
 * - [C7] *required*. Teardown: every function works at every point of a thread's and of
 *   the process's teardown (thread_local destructors, atexit handlers, static destructors),
 *   where the binding may still give wrappers' references back.
 * - [C8] *this core*. fork(): the child may use every function, and every object that no
 *   other thread of the parent was writing at the moment of the fork (the core holds its
 *   process-wide locks across the fork; a map's writer lock held by a thread the child does
 *   not have stays held). With another core, what a child may do with core objects is what
 *   that core documents; the binding relies on nothing here.
 */
#ifndef QUARN_CORE_H
#define QUARN_CORE_H

#include <stddef.h>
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
 * Entry points the binding hands to the core, which fires callbacks through them
 * (quarn_varmap_invoke_callback and the like, [C24]).
 *
 * - [C9] *required*. The core keeps each registered pointer and calls it, from then on,
 *   for every firing with that many arguments, until another registration of the same
 *   kind replaces it. The binding registers each kind once per process and never withdraws
 *   it. *This core*: registering null removes the entry point.
 * - [C10] *required*. Ordering: a registration happens before every firing through the
 *   pointer it registered, on whichever thread the firing runs (a core that keeps the
 *   pointer in shared memory stores it with release, or stronger, and loads it with acquire,
 *   or stronger): what the registering thread wrote before registering is visible inside
 *   the entry point without further synchronisation.
 * - [C11] *required*. The argument handles are lent for the call: they stay valid until
 *   the entry point returns, and an entry point that keeps one retains it.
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
 * Each object counts its references.
 *
 * - [C12] *required*. quarn_handle_retain gives a handle to the same object carrying one
 *   more reference, never null for a live object. It may differ from the handle passed
 *   in: the caller uses the one returned. *This core* returns the same handle.
 * - [C13] *required*. quarn_handle_release gives one reference back; the last one frees
 *   the object, which gives back the references it holds. However deeply maps nest,
 *   freeing them takes bounded stack, whichever call drops the last reference (a release,
 *   or a map's remove, clear or set replacing a value): the binding may drop deep
 *   structures on threads with small stacks. (The kit frees chains of 200,000 maps on an
 *   8 MiB stack.)
 * - [C14] *required*. quarn_handle_type_name gives the object's type name, valid while
 *   the object lives; null for a null handle. The binding picks its wrapper class by these
 *   names: "quarn::fvec3", "quarn::fvec4", "quarn::fmtx4", "quarn::Timer" and
 *   "quarn::varmap::VarMap". *This core* names the other kinds "quarn::SwiftCallback",
 *   "quarn::value::Int", "quarn::value::Float", "quarn::value::Double" and
 *   "quarn::value::String", and keeps every name for the whole process.
 * - [C15] *required*. quarn_handle_use_count gives the object's number of references at
 *   the time of the call: 1 for a new object that nothing else holds, one more for each
 *   retain and each reference the core hands out or keeps, one fewer for each given back;
 *   0 for a null handle. *This core*: a map holds exactly one reference per entry.
 * @{ */
/** One more reference to the same object ([C12]). */
QUARN_CORE_API CoreHandle quarn_handle_retain(CoreHandle handle);
/** Gives one reference back; the last one frees the object ([C13]). */
QUARN_CORE_API void quarn_handle_release(CoreHandle handle);
/** The object's type name ([C14]). */
QUARN_CORE_API const char* quarn_handle_type_name(CoreHandle handle);
/** The object's reference count at the time of the call ([C15]). */
QUARN_CORE_API int32_t quarn_handle_use_count(CoreHandle handle);
/** @} */

/** Last error of the calling thread, or null if it has had none.
 *
 * - [C16] *required*. The last error is the calling thread's own, null until its first
 *   failing call. Only failing calls set it; successful ones leave it, since the binding
 *   makes several core calls for one operation of its own. The text stays valid until that
 *   thread's next failing call, or until the thread's thread_local objects start to be
 *   destroyed ([C17] says what this core does from then on).
 * - [C17] *this core*. A failing call may quote the current text (it is copied before it
 *   is replaced). From the destruction of the thread's thread_local objects on, a text
 *   longer than 255 bytes is cut to at most that at a UTF-8 boundary; a longer current text
 *   is then replaced by its cut copy, and a pointer to it read before is no longer valid. */
QUARN_CORE_API const char* quarn_get_last_error(void);

/** \name Lifecycle
 * - [C18] *required*. quarn_swift_init copies the arguments (they need only live for the
 *   call) and starts the frame clock; quarn_swift_poll sets the sync time to the seconds
 *   since init; quarn_swift_exit stops the clock. Objects made before or after stay usable
 *   after exit, so that they can still be released. The binding calls init once, poll any
 *   number of times and exit once, all on the process's main thread. *This core*: a later
 *   init restarts the clock; polling before init or after exit only sets the last error;
 *   init copies the arguments up to argc or the first null one (none for a null argv).
 * @{ */
/** Starts the core with a copy of the process's arguments. */
QUARN_CORE_API void quarn_swift_init(int32_t argc, char** argv);
/** The core's frame work: sets the sync time to the seconds since init. */
QUARN_CORE_API void quarn_swift_poll(void);
/** Stops the core. */
QUARN_CORE_API void quarn_swift_exit(void);
/** @} */

/** \name Variant map
 * - [C19] *required*. Contents: quarn_varmap_create gives an empty map. quarn_varmap_set
 *   stores the value under the key, replacing what was there: the map takes a reference of
 *   its own, the caller keeps its reference, and the map's reference to a replaced value
 *   goes back. quarn_varmap_get gives the value under the key with one reference for the
 *   caller, or null for a missing key. quarn_varmap_contains and quarn_varmap_size tell
 *   whether the key has an entry and how many entries there are. quarn_varmap_remove takes
 *   the key's entry out (a missing key changes nothing) and quarn_varmap_clear every entry;
 *   the map's references to those values go back.
 * - [C20] *required*. Order: the keys are in insertion order. Replacing a value keeps its
 *   key's place; a key removed and set again goes to the end.
 * - [C21] *required*. quarn_varmap_keys gives an array of *count entries, each a key or
 *   null, or null for no array; the keys are those of the map at one moment, in the order
 *   of [C20]. The array and its texts are the caller's until it gives them back once, with
 *   quarn_varmap_free_keys and the same count. For a bad handle the array is null and *count
 *   is either untouched ([C5]) or 0. *This core* gives null with *count 0 for an empty map
 *   and for a bad handle, and never null entries.
 * - [C22] *required*. quarn_varmap_clone gives a new map with the same entries in the
 *   same order; the values are shared, not copied, each with a reference of the clone's
 *   own. Changing either map afterwards leaves the other as it was.
 * - [C23] *this core*. Each map has its own lock; lookups take no lock and do not
 *   allocate. A map that holds itself, directly or through other maps, is never freed. A
 *   null key is refused (last error), as a null value is ([C5]).
 * @{ */
/** A new empty map, "quarn::varmap::VarMap" ([C19]). */
QUARN_CORE_API CoreHandle quarn_varmap_create(void);
/** A new map with the same entries ([C22]). */
QUARN_CORE_API CoreHandle quarn_varmap_clone(CoreHandle map);
/** The value under the key with one reference for the caller, or null ([C19]). */
QUARN_CORE_API CoreHandle quarn_varmap_get(CoreHandle map, const char* key);
/** Stores the value under the key; the caller keeps its reference ([C19]). */
QUARN_CORE_API void quarn_varmap_set(CoreHandle map, const char* key, CoreHandle value);
/** Whether the map holds the key ([C19]). */
QUARN_CORE_API quarn_bool quarn_varmap_contains(CoreHandle map, const char* key);
/** Removes the entry under the key ([C19]). */
QUARN_CORE_API void quarn_varmap_remove(CoreHandle map, const char* key);
/** The number of entries ([C19]). */
QUARN_CORE_API int32_t quarn_varmap_size(CoreHandle map);
/** Removes every entry ([C19]). */
QUARN_CORE_API void quarn_varmap_clear(CoreHandle map);
/** An array of *count keys in insertion order, or null ([C21]). */
QUARN_CORE_API char** quarn_varmap_keys(CoreHandle map, int32_t* count);
/** Gives back an array from quarn_varmap_keys, with the count it reported ([C21]);
 * *this core* ignores a null array. */
QUARN_CORE_API void quarn_varmap_free_keys(char** keys, int32_t count);
/** @} */

/** \name Invocation
 * Run the callback object stored under `name` with 0 to 3 argument handles.
 *
 * - [C24] *required*. Firing: the core calls the entry point registered for that many
 *   arguments (none goes through the one-argument entry point, with null) once, on the
 *   calling thread, before the invocation returns, with the id that
 *   quarn_swiftcallback_get_id gives for the callback object ([C32]) and the argument
 *   handles unchanged and in order; null arguments are passed on as null.
 * - [C25] *required*. Re-entry: the core holds no lock across the entry point that the
 *   callable could need, so the callable may call every function: read and write the same
 *   map, remove the running callback, invoke further callbacks, make callback objects.
 * - [C26] *required*. The arguments are borrowed ([C1]): the core neither gives back nor
 *   keeps a reference to any of them, whether or not the callback ran, and encoded values
 *   are no exception. Each stays its owner's, who gives it back after the call (the
 *   binding does so for the values it encoded for the call).
 * - [C27] *required*. A missing name, a value under it that is not a callback object, a
 *   bad map handle, or no entry point registered for that many arguments fires nothing and
 *   sets the last error; the map and the references to its values stay as they were.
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
 * Value encoding and decoding. Which values each quarn_try_decode_* accepts is the core's
 * own choice; the binding tries them in a fixed order of its own (int, float, double,
 * string) and takes the first that accepts. A decoder that refuses a handle that is not a
 * bad one ([C5]) may leave *out as it was or write to it.
 *
 * - [C28] *required*. Each quarn_encode_* gives a new value with one reference;
 *   quarn_encode_string keeps a copy of the text ([C2]).
 * - [C29] *required*. Round trip: a value encoded as one kind and decoded as that kind
 *   decodes (true, or a text) and gives back what was encoded: the same integer, the same
 *   float and double (negative zero and infinities included, a NaN as a NaN), a text its
 *   own bytes. The text of quarn_try_decode_string is kept by the value and stays valid
 *   while the value lives.
 * - [C30] *required*. An object that is not an encoded value (a vector, matrix, timer,
 *   map or callback object) decodes as nothing (false, null): the binding passes it on as
 *   an object.
 * - [C31] *this core*. An int also decodes as a float and a double, a float also as a
 *   double; nothing else converts. A value of another kind decodes as nothing (false or
 *   null, out untouched) without an error. A null text is refused.
 * @{ */
/** A new integer value, "quarn::value::Int" ([C28]). */
QUARN_CORE_API CoreHandle quarn_encode_int(int32_t value);
/** A new float value, "quarn::value::Float" ([C28]). */
QUARN_CORE_API CoreHandle quarn_encode_float(float value);
/** A new double value, "quarn::value::Double" ([C28]). */
QUARN_CORE_API CoreHandle quarn_encode_double(double value);
/** A new string value, "quarn::value::String", holding a copy of the text ([C28]). */
QUARN_CORE_API CoreHandle quarn_encode_string(const char* text);
/** Writes the value to *out when it decodes as an integer ([C29], [C31]). */
QUARN_CORE_API quarn_bool quarn_try_decode_int(CoreHandle value, int32_t* out);
/** Writes the value to *out when it decodes as a float ([C29], [C31]). */
QUARN_CORE_API quarn_bool quarn_try_decode_float(CoreHandle value, float* out);
/** Writes the value to *out when it decodes as a double ([C29], [C31]). */
QUARN_CORE_API quarn_bool quarn_try_decode_double(CoreHandle value, double* out);
/** The text of a value that decodes as a string, or null ([C29], [C31]). */
QUARN_CORE_API const char* quarn_try_decode_string(CoreHandle value);
/** @} */

/** \name Callback objects
 * Callback objects and the binding's entry points.
 *
 * - [C32] *required*. quarn_swiftcallback_create gives a new callback object;
 *   quarn_swiftcallback_get_id gives its id, which is not 0 and differs from the id of
 *   every other live callback object. It is the id the core passes to the entry point when
 *   it fires this object ([C24]). A handle of another kind gives 0 ([C5]).
 * - [C33] *this core*. Ids start at 1, grow by one, and are never reused.
 * @{ */
/** A new callback object, "quarn::SwiftCallback", with a new id ([C32]). */
QUARN_CORE_API CoreHandle quarn_swiftcallback_create(void);
/** The callback object's id ([C32]). */
QUARN_CORE_API uint64_t quarn_swiftcallback_get_id(CoreHandle callback);
/** Sets the entry point for invocations with no argument or one ([C9]). */
QUARN_CORE_API void quarn_register_swift_callback_invoker(quarn_swift_invoke_callback_fn fn);
/** Sets the entry point for invocations with two arguments ([C9]). */
QUARN_CORE_API void
quarn_register_swift_callback_invoker_2arg(quarn_swift_invoke_callback_2arg_fn fn);
/** Sets the entry point for invocations with three arguments ([C9]). */
QUARN_CORE_API void
quarn_register_swift_callback_invoker_3arg(quarn_swift_invoke_callback_3arg_fn fn);
/** @} */

/** \name Timer
 * - [C34] *required*. Seconds, on a steady clock: 0 until started; while running, the
 *   time since the start, never decreasing; after end, the measured interval, which a
 *   second end does not change. Starting again restarts the measurement. The sync time is
 *   the frame clock of quarn_swift_poll ([C18]): 0 before init, and it moves only when
 *   polled. Both are within 10 ms of what a steady clock read around the same calls gives.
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
 * "quarn::fvec3".
 *
 * - [C35] *required*. A component reads back as it was created or last set (negative zero
 *   as such, a NaN as a NaN). For a vector whose squared length (the sum of the squared
 *   components, in float) is a finite normal float: the length is the Euclidean length, and
 *   normalising gives a new vector of length 1 in the same direction. The dot product
 *   (quarn_fvec4_dot) is the sum of the components' products where that sum and each
 *   product are finite. "Is" allows float rounding: 4 units in the last place for a length
 *   and for each component of a normalised vector, against the same computed in double; a
 *   dot product's rounding error is relative to the sum of the products' magnitudes.
 * - [C36] *this core*. Lengths are computed without overflow or underflow on the way, so
 *   any vector of finite components that is not zero normalises to unit length, however
 *   large or small its squared length. The zero vector and a vector with an infinite or NaN
 *   component have no direction: normalising one gives a copy of it and sets the last
 *   error.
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
 * "quarn::fvec4"; components, lengths, normalising and the dot product as for the
 * three-component vector ([C35], [C36]).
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
 * - [C37] *required*. "quarn::fmtx4": column-major, acting on column vectors; angles in
 *   radians, counter-clockwise about the axis. multiply(a, b) is a*b: b acts first. The
 *   translation is elements 12, 13 and 14 (column 3). transform gives a new
 *   "quarn::fvec4". The inverse of an invertible matrix times the matrix is the identity.
 *   All of it holds for every matrix, not only for the products of those the create
 *   functions make, to within float rounding (for a product, relative to the sum of the
 *   magnitudes of the terms; for an inverse, to the matrix's condition). *This core*: the
 *   inverse of a singular matrix is all NaN, with the last error set.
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

/** \name Fast paths
 * Optional functions that do in one call, and with fewer writes to shared memory, what the
 * binding otherwise does with several required ones. Each takes the key as `key_length`
 * bytes at `key`, not followed by a NUL of necessity and with none among them (the binding
 * passes a text's bytes up to its first NUL, so the key is the one [C2] names), and reports
 * what happened as a quarn_status. The typed reads are one function per kind rather than one
 * with a kind argument: each writes its own C type, so that no kind can be read into another's
 * output, and a core may offer some kinds and not others.
 *
 * - [C38] *required* of a core that has them. A typed read (quarn_varmap_try_get_int,
 *   _float, _double) gives what quarn_varmap_get followed by the binding's decoding would:
 *   QUARN_STATUS_OK with *out written when the key has a value and the first decoder in the
 *   binding's order (int, float, double, string) that accepts the value is this function's
 *   kind, *out then being what that decoder gives; QUARN_STATUS_ABSENT when the key has no
 *   value; QUARN_STATUS_OTHER_KIND when an earlier decoder, another one or none accepts it.
 *   *out is written only with QUARN_STATUS_OK. A bad map handle, a null key or a null `out`
 *   gives QUARN_STATUS_BAD_ARGUMENTS and sets the last error ([C5]); absent and other kind
 *   are answers, not errors, and leave it. The value read is one the key had during the call,
 *   whatever other threads store or remove meanwhile ([C4]); no reference is taken or given
 *   back, so the value's count is not written. (*This core*: found exactly when the value is
 *   of the function's own kind, read under the reader's hazard slot.)
 * - [C39] *required* of a core that has it. quarn_varmap_set_taking stores as
 *   quarn_varmap_set does ([C19], [C20]), but takes over the caller's reference to the value
 *   instead of taking one of its own: after QUARN_STATUS_OK the map holds the reference the
 *   caller had. QUARN_STATUS_OUT_OF_MEMORY and QUARN_STATUS_BAD_ARGUMENTS (a bad map
 *   handle, a null key or a null value) set the last error and change nothing: the map is as
 *   it was and the reference stays the caller's.
 * @{ */
/** What a fast path reports ([C38], [C39]). */
typedef int32_t quarn_status;
/** The read found a value of the kind asked for, or the set stored. */
#define QUARN_STATUS_OK 0
/** The key has no value. */
#define QUARN_STATUS_ABSENT 1
/** The key's value reads back as another kind. */
#define QUARN_STATUS_OTHER_KIND 2
/** The core could not allocate what the call needed; nothing changed. */
#define QUARN_STATUS_OUT_OF_MEMORY 3
/** A bad handle, or a null pointer where one is needed; nothing changed. */
#define QUARN_STATUS_BAD_ARGUMENTS 4
/** *Optional*. The integer under the key, read in place ([C38]). */
QUARN_CORE_API quarn_status quarn_varmap_try_get_int(CoreHandle map, const char* key,
                                                     size_t key_length, int32_t* out);
/** *Optional*. The float under the key, read in place ([C38]). */
QUARN_CORE_API quarn_status quarn_varmap_try_get_float(CoreHandle map, const char* key,
                                                       size_t key_length, float* out);
/** *Optional*. The double under the key, read in place ([C38]). */
QUARN_CORE_API quarn_status quarn_varmap_try_get_double(CoreHandle map, const char* key,
                                                        size_t key_length, double* out);
/** *Optional*. Stores the value under the key, taking over the caller's reference ([C39]). */
QUARN_CORE_API quarn_status quarn_varmap_set_taking(CoreHandle map, const char* key,
                                                    size_t key_length, CoreHandle value);
/** @} */

/** *Optional* (diagnostics). The number of live core objects of every kind. The binding
 * never calls it; the conformance kit uses it, where a core has it, to check that each test
 * gives back every object it made. */
QUARN_CORE_API int64_t quarn_debug_live_object_count(void);

/** *Optional* (diagnostics), not used by the binding: the number of memory blocks the core
 * keeps for readers that may still be reading them (freed, not yet given back); exact while
 * no thread is writing. */
QUARN_CORE_API int64_t quarn_debug_retired_count(void);

/** *Optional* (diagnostics), not used by the binding: the number of hazard records threads
 * hold now (each thread takes one on its first map read or retire, gives it back when it
 * ends, and at most 4,096 are held at once); exact once the threads counted have
 * synchronised with the caller. */
QUARN_CORE_API int64_t quarn_debug_hazard_record_count(void);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_CORE_H */
