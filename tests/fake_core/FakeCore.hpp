// SPDX-License-Identifier: MIT
#pragma once

// A recording fake of the core's C interface for contract tests: every quarn_* call is
// recorded with its arguments as one readable line, and results can be scripted.
// Handles it makes are small numbers ("h1", "h2", ...) that nobody dereferences.

#include <quarn_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fake {

/// The handle printed as "h<n>".
CoreHandle handle(std::uintptr_t n);

class FakeCore {
public:
  static FakeCore& instance();

  /// Forgets every call and every script, and restarts handle numbering at 1.
  void reset();

  /// Every recorded call, in order, e.g. `quarn_varmap_get(h1, "key")`.
  std::vector<std::string> calls() const;
  /// Recorded calls whose function name starts with `prefix`.
  std::vector<std::string> callsTo(std::string_view prefix) const;
  std::size_t count(std::string_view function) const;
  void clearCalls();

  // Scripts. Unset members fall back to the defaults described beside them.
  std::set<std::string> failCreate;                  // these creating functions return null
  bool retainReturnsNewHandle = false;               // default: retain returns its argument
  std::function<const char*(CoreHandle)> typeName;   // default: null
  std::function<std::int32_t(CoreHandle)> useCount;  // default: 1
  const char* lastError = nullptr;
  // Runs inside quarn_varmap_set, after recording (a test may set lastError there); default:
  // nothing.
  std::function<void(CoreHandle, const char*, CoreHandle)> varmapSet;
  std::function<CoreHandle(CoreHandle, const char*)> varmapGet;       // default: null
  std::function<quarn_bool(CoreHandle, const char*)> varmapContains;  // default: 0
  std::function<std::int32_t(CoreHandle)> varmapSize;                 // default: 0
  std::function<char**(CoreHandle, std::int32_t*)> varmapKeys;        // default: null
  std::function<quarn_bool(CoreHandle, std::int32_t*)> decodeInt;     // default: fails
  std::function<quarn_bool(CoreHandle, float*)> decodeFloat;          // default: fails
  std::function<quarn_bool(CoreHandle, double*)> decodeDouble;        // default: fails
  std::function<const char*(CoreHandle)> decodeString;                // default: null
  // The fast paths below: the value under a key, with no reference for anyone (default:
  // none), and what the set that takes the reference over reports (default: stored).
  std::function<CoreHandle(CoreHandle, const char*)> varmapValue;
  quarn_status setTakingStatus = QUARN_STATUS_OK;

  /// Rules a core may have for which values each quarn_try_decode_* accepts; only the order
  /// of the tries is the binding's to rely on. They apply to the values the fake's encoders
  /// made; any other handle (an object) decodes as nothing but a string where strings
  /// answer for everything.
  enum class DecodeRules {
    ours,                  // an integer also decodes as a float and a double, a float as a double
    exact,                 // each number only as its own kind: floats and doubles refuse integers
    onlyDoublesWiden,      // floats refuse integers; doubles take integers and floats
    stringsForEverything,  // numbers as ours; every value also decodes as a text
  };
  /// Replaces decodeInt, decodeFloat, decodeDouble and decodeString by `rules`.
  void decodeBy(DecodeRules rules);
  std::function<std::uint64_t(CoreHandle)> callbackId;  // default: 1, 2, 3, ... per create
  /// Results of float getters (`quarn_fvec3_get_x`, `quarn_timer_secs_since_start`, ...),
  /// by function name and handle; default 0.
  std::function<float(std::string_view, CoreHandle)> floatResult;
  std::function<void(CoreHandle, float*, float*, float*)> getTranslation;  // default: untouched
  /// Runs inside quarn_varmap_invoke_callback*, after recording: lets a test fire the
  /// binding's registered entry points as the core would. `args` has 0 to 3 handles.
  std::function<void(CoreHandle map, const char* name, const std::vector<CoreHandle>& args)>
      onInvoke;

  // What the binding handed over.
  std::int32_t initArgc = -1;
  char** initArgv = nullptr;
  quarn_swift_invoke_callback_fn invoker1 = nullptr;
  quarn_swift_invoke_callback_2arg_fn invoker2 = nullptr;
  quarn_swift_invoke_callback_3arg_fn invoker3 = nullptr;

  /// References the binding holds on a handle this fake issued: 1 when made, +1 per retain,
  /// -1 per release (no fake function takes one over, as the real core takes none over).
  /// 0 for a handle the fake did not issue.
  std::int32_t references(CoreHandle h) const;
  /// Releases of issued handles that had no reference left, e.g. `quarn_handle_release(h2)`.
  std::vector<std::string> overReleases() const;

  // Used by the fake functions themselves, which pass their own name (`__func__`) or the
  // line they recorded.
  void record(std::string line);
  CoreHandle newHandle(const char* function);
  CoreHandle retained(CoreHandle h, const char* function);
  void released(CoreHandle h, std::string call);
  std::uint64_t nextCallbackId();
  /// The binding's reference to `h` has gone to the fake (a set that took it over).
  void takenOver(CoreHandle h);
  /// What an encoder made `h` from: the number, and the value's text (a string's own).
  void encoded(CoreHandle h, char kind, double number, std::string text);

private:
  FakeCore() = default;

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<CoreHandle, std::int32_t> references_;
  std::vector<std::string> overReleases_;
  std::uintptr_t nextHandle_ = 1;
  std::uint64_t nextCallbackId_ = 1;
  struct Encoded {
    char kind;  // 'i', 'f', 'd' or 's'
    double number;
    std::string text;
  };
  // Node-based, so that a decoded text stays where it is while other values are encoded.
  std::map<CoreHandle, Encoded> encoded_;
  const Encoded* encodedAs(CoreHandle h) const;
};

/// The fake's fast paths ([C38], [C39]), under names of their own so that the binding's weak
/// references to the core's stay null: a test puts them in the binding's table. Each is
/// recorded under the core's name, its key with its length; a read gives what
/// varmapValue's value and the decoders' scripts give in the binding's decode order.
quarn_status varmapTryGetInt(CoreHandle map, const char* key, size_t length, std::int32_t* out);
quarn_status varmapTryGetFloat(CoreHandle map, const char* key, size_t length, float* out);
quarn_status varmapTryGetDouble(CoreHandle map, const char* key, size_t length, double* out);
quarn_status varmapSetTaking(CoreHandle map, const char* key, size_t length, CoreHandle value);

}  // namespace fake
