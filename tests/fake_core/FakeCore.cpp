// SPDX-License-Identifier: MIT
#include "FakeCore.hpp"

#include <charconv>
#include <cstring>
#include <type_traits>

namespace fake {
namespace {

// A handle prints as its number, so the first one made after a reset reads "h1" in the recorded
// calls.
std::string fmt(CoreHandle h) {
  return h ? "h" + std::to_string(reinterpret_cast<std::uintptr_t>(h)) : "null";
}
// The quotes keep a null pointer apart from the text "null". Quotes inside the text are not
// escaped.
std::string fmt(const char* text) { return text ? "\"" + std::string(text) + "\"" : "null"; }
std::string fmt(std::int32_t v) { return std::to_string(v); }
template <class F>
std::string fmtFloat(F v) {
  // Without a format or precision, to_chars writes the shortest text that reads back as the same
  // value of type F, which fits well within 64 characters. It adds no terminator, so the string
  // ends at result.ptr.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, result.ptr);
}
std::string fmt(float v) { return fmtFloat(v); }
std::string fmt(double v) { return fmtFloat(v); }
template <class P>
std::string fmt(P* pointer) {
  // Addresses differ from run to run, so other pointers show only whether they are null; expected
  // call lines can then be fixed text.
  return pointer ? "&" : "null";
}

// Records the call as one line, and gives that line back.
template <class... Args>
std::string rec(const char* function, Args... args) {
  std::string line = function;
  line += '(';
  // The flag puts a comma before every argument but the first: a get of "k" on handle 1 becomes
  // quarn_varmap_get(h1, "k"), and a call without arguments ends in "()".
  bool first = true;
  ((line += (first ? "" : ", ") + fmt(args), first = false), ...);
  line += ')';
  FakeCore::instance().record(line);
  return line;
}

FakeCore& core() { return FakeCore::instance(); }

float floatOf(std::string_view function, CoreHandle h) {
  // One hook answers for all float getters and tells them apart by the function name. Without a
  // hook the result is 0.
  return core().floatResult ? core().floatResult(function, h) : 0.0f;
}

// Notes what a made value holds, for the decoding rules; passes null (a failed make) on.
CoreHandle encoded(CoreHandle made, char kind, double number, std::string text) {
  if (made != nullptr) FakeCore::instance().encoded(made, kind, number, std::move(text));
  return made;
}

void invoke(CoreHandle map, const char* name, std::vector<CoreHandle> args) {
  // The fake keeps no callables, so firing a name does nothing beyond the recorded line unless a
  // test has set this hook.
  if (core().onInvoke) {
    core().onInvoke(map, name, args);
  }
}

}  // namespace

// Handles are plain numbers in pointer form, compared, printed and used as map keys here but not
// dereferenced. handle(0) is the null handle.
CoreHandle handle(std::uintptr_t n) { return reinterpret_cast<CoreHandle>(n); }

namespace {

std::string keyText(const char* key, size_t length) {
  // The length decides where the key ends, so the caller's text needs no terminator. A null key
  // gives an empty string and its length is ignored.
  return key != nullptr ? std::string(key, length) : std::string();
}

// A typed read of the kind at `own` in the decode order (int, float, double, string).
template <class Out>
quarn_status readInPlace(const char* function, CoreHandle map, const char* key, size_t length,
                         Out* out, int own) {
  // The copy supplies the terminator that the recorder and the varmapValue hook rely on.
  const std::string text = keyText(key, length);
  // Recorded before the arguments are checked, so a refused call shows up too. A null key is
  // logged as null, not as the empty text that stands in for it.
  rec(function, map, key != nullptr ? text.c_str() : nullptr, static_cast<std::int32_t>(length));
  if (key == nullptr || out == nullptr) return QUARN_STATUS_BAD_ARGUMENTS;
  // Without a varmapValue hook every key counts as absent.
  CoreHandle const value = core().varmapValue ? core().varmapValue(map, text.c_str()) : nullptr;
  if (value == nullptr) return QUARN_STATUS_ABSENT;
  std::int32_t i = 0;
  float f = 0;
  double d = 0;
  const FakeCore& c = core();
  // The first decoder that accepts the value settles its kind, and 3 means that none did, as for a
  // string. Only the lowest bit of a decoder's answer counts. The hooks are called directly, so no
  // quarn_try_decode line is recorded.
  int const first = c.decodeInt && (c.decodeInt(value, &i) & 1) != 0         ? 0
                    : c.decodeFloat && (c.decodeFloat(value, &f) & 1) != 0   ? 1
                    : c.decodeDouble && (c.decodeDouble(value, &d) & 1) != 0 ? 2
                                                                             : 3;
  // A float 1.5 settles at kind 1, so a double read of it reports another kind even under rules
  // that let the double decoder widen floats. The output is left untouched.
  if (first != own) return QUARN_STATUS_OTHER_KIND;
  // Out matches one of these three lines, and the others are dropped at compile time.
  if constexpr (std::is_same_v<Out, std::int32_t>) *out = i;
  if constexpr (std::is_same_v<Out, float>) *out = f;
  if constexpr (std::is_same_v<Out, double>) *out = d;
  return QUARN_STATUS_OK;
}

}  // namespace

quarn_status varmapTryGetInt(CoreHandle map, const char* key, size_t length, std::int32_t* out) {
  // The exported name is written out because __func__ would give varmapTryGetInt here. The last
  // argument is the place of int in the decode order.
  return readInPlace("quarn_varmap_try_get_int", map, key, length, out, 0);
}
quarn_status varmapTryGetFloat(CoreHandle map, const char* key, size_t length, float* out) {
  return readInPlace("quarn_varmap_try_get_float", map, key, length, out, 1);
}
quarn_status varmapTryGetDouble(CoreHandle map, const char* key, size_t length, double* out) {
  return readInPlace("quarn_varmap_try_get_double", map, key, length, out, 2);
}
quarn_status varmapSetTaking(CoreHandle map, const char* key, size_t length, CoreHandle value) {
  const std::string text = keyText(key, length);
  rec("quarn_varmap_set_taking", map, key != nullptr ? text.c_str() : nullptr,
      static_cast<std::int32_t>(length), value);
  // A null key or value is refused whatever status the test has chosen; otherwise setTakingStatus
  // decides.
  quarn_status const status =
      key == nullptr || value == nullptr ? QUARN_STATUS_BAD_ARGUMENTS : core().setTakingStatus;
  // On success the caller's reference passes to the map, so the count drops without a release
  // line. With any other status the count stays, and the reference is still the caller's to
  // release.
  if (status == QUARN_STATUS_OK) core().takenOver(value);
  return status;
}

FakeCore& FakeCore::instance() {
  // Built on first use and shared by the whole process, so state carries over from test to test
  // until reset() is called.
  static FakeCore core;
  return core;
}

void FakeCore::reset() {
  // The lock covers the containers and counters, but the hooks are read elsewhere without it. Call
  // reset() while no other thread is using the fake.
  std::lock_guard lock(mutex_);
  calls_.clear();
  references_.clear();
  overReleases_.clear();
  encoded_.clear();
  // Numbering restarts at 1 because 0 would be the null handle. A handle kept from before the
  // reset can therefore equal a new one.
  nextHandle_ = 1;
  nextCallbackId_ = 1;
  failCreate.clear();
  retainReturnsNewHandle = false;
  typeName = nullptr;
  useCount = nullptr;
  lastError = nullptr;
  varmapGet = nullptr;
  varmapSet = nullptr;
  varmapContains = nullptr;
  varmapSize = nullptr;
  varmapKeys = nullptr;
  varmapValue = nullptr;
  setTakingStatus = QUARN_STATUS_OK;
  decodeInt = nullptr;
  decodeFloat = nullptr;
  decodeDouble = nullptr;
  decodeString = nullptr;
  callbackId = nullptr;
  floatResult = nullptr;
  getTranslation = nullptr;
  onInvoke = nullptr;
  // The binding hands its entry points over once per process; they stay known.
}

std::vector<std::string> FakeCore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeCore::callsTo(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> matching;
  for (const auto& call : calls_) {
    // This is a plain prefix match: "quarn_varmap_set" also finds quarn_varmap_set_taking. Add the
    // opening parenthesis to get one function, or the first argument to narrow it further.
    if (std::string_view(call).substr(0, prefix.size()) == prefix) {
      matching.push_back(call);
    }
  }
  return matching;
}

std::size_t FakeCore::count(std::string_view function) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& call : calls_) {
    // The whole name up to the parenthesis must match, so unlike callsTo, counting
    // "quarn_varmap_set" leaves out quarn_varmap_set_taking.
    n += call.compare(0, call.find('('), function) == 0 ? 1 : 0;
  }
  return n;
}

void FakeCore::clearCalls() {
  std::lock_guard lock(mutex_);
  // Reference counts, handle numbers and hooks stay, so a test can drop the lines of its setup and
  // go on with the same objects.
  calls_.clear();
}

void FakeCore::record(std::string line) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(line));
}

CoreHandle FakeCore::newHandle(const char* function) {
  std::lock_guard lock(mutex_);
  // A function listed in failCreate gives null and uses up no number, so the next handle made
  // follows on without a gap.
  if (failCreate.count(function) != 0) {
    return nullptr;
  }
  CoreHandle const made = handle(nextHandle_++);
  references_[made] = 1;
  return made;
}

CoreHandle FakeCore::retained(CoreHandle h, const char* function) {
  // In this mode a retain gives a second handle with a count of its own, and failCreate can make
  // it fail. The lock is not held yet because newHandle takes it itself.
  if (retainReturnsNewHandle) {
    return newHandle(function);
  }
  std::lock_guard lock(mutex_);
  // Handles that newHandle did not make, such as those a test builds with handle(), are passed
  // through uncounted.
  if (auto found = references_.find(h); found != references_.end()) {
    ++found->second;
  }
  return h;
}

void FakeCore::released(CoreHandle h, std::string call) {
  std::lock_guard lock(mutex_);
  // The count is compared before it drops: a release at 1 is fine and leaves 0, the next one finds
  // 0 and is noted, leaving -1. Entries stay in the map at 0, which is what lets a late release be
  // noticed.
  if (auto found = references_.find(h); found != references_.end() && found->second-- <= 0) {
    overReleases_.push_back(std::move(call));
  }
}

void FakeCore::takenOver(CoreHandle h) {
  std::lock_guard lock(mutex_);
  if (auto found = references_.find(h); found != references_.end()) {
    --found->second;
  }
}

std::int32_t FakeCore::references(CoreHandle h) const {
  std::lock_guard lock(mutex_);
  auto found = references_.find(h);
  // Unknown handles and fully released ones both give 0; a negative number means too many
  // releases.
  return found != references_.end() ? found->second : 0;
}

std::vector<std::string> FakeCore::overReleases() const {
  std::lock_guard lock(mutex_);
  return overReleases_;
}

std::uint64_t FakeCore::nextCallbackId() {
  std::lock_guard lock(mutex_);
  return nextCallbackId_++;
}

void FakeCore::encoded(CoreHandle h, char kind, double number, std::string text) {
  std::lock_guard lock(mutex_);
  encoded_.insert_or_assign(h, Encoded{kind, number, std::move(text)});
}

// The pointer leads into encoded_ and is used after the lock is gone. It must not be kept across a
// reset(), which clears the entries.
const FakeCore::Encoded* FakeCore::encodedAs(CoreHandle h) const {
  std::lock_guard lock(mutex_);
  auto found = encoded_.find(h);
  return found != encoded_.end() ? &found->second : nullptr;
}

// Replaces all four decoder hooks at once. Under onlyDoublesWiden, an encoded int 7 is taken by
// the int decoder as 7 and by the double decoder as 7.0, but refused by the float decoder.
void FakeCore::decodeBy(DecodeRules rules) {
  // Which kinds of encoded value each number decoder takes, by the rules.
  std::string const floats =
      rules == DecodeRules::exact || rules == DecodeRules::onlyDoublesWiden ? "f" : "if";
  std::string const doubles = rules == DecodeRules::exact ? "d" : "ifd";
  // Gives the noted value if its kind letter is in the list, else null. Handles without a noted
  // value, such as maps, are refused. The hooks below copy this closure and their kind lists
  // because they outlive this call.
  auto takes = [this](CoreHandle h, const std::string& kinds) -> const Encoded* {
    const Encoded* value = encodedAs(h);
    return value != nullptr && kinds.find(value->kind) != std::string::npos ? value : nullptr;
  };
  decodeInt = [takes](CoreHandle h, std::int32_t* out) {
    const Encoded* value = takes(h, "i");
    if (value != nullptr) *out = static_cast<std::int32_t>(value->number);
    return quarn_bool(value != nullptr);
  };
  decodeFloat = [takes, floats](CoreHandle h, float* out) {
    const Encoded* value = takes(h, floats);
    // An int widened here may be rounded: 16777217 comes out as 16777216.
    if (value != nullptr) *out = static_cast<float>(value->number);
    return quarn_bool(value != nullptr);
  };
  decodeDouble = [takes, doubles](CoreHandle h, double* out) {
    const Encoded* value = takes(h, doubles);
    if (value != nullptr) *out = value->number;
    return quarn_bool(value != nullptr);
  };
  bool const everything = rules == DecodeRules::stringsForEverything;
  // With stringsForEverything a number decodes to its printed text, 7 to "7", and a handle with no
  // noted value to "object". The returned text belongs to the noted value, so it lasts no longer
  // than that entry.
  decodeString = [this, takes, everything](CoreHandle h) -> const char* {
    if (!everything) {
      const Encoded* value = takes(h, "s");
      return value != nullptr ? value->text.c_str() : nullptr;
    }
    const Encoded* value = encodedAs(h);
    return value != nullptr ? value->text.c_str() : "object";
  };
}

}  // namespace fake

using fake::core;
using fake::floatOf;
using fake::fmt;
using fake::rec;

extern "C" {

CoreHandle quarn_handle_retain(CoreHandle h) {
  rec(__func__, h);
  return core().retained(h, __func__);
}
// The argument is evaluated first, so the call is recorded before the count changes, and the same
// line is what an over-release reports.
void quarn_handle_release(CoreHandle h) { core().released(h, rec(__func__, h)); }
const char* quarn_handle_type_name(CoreHandle h) {
  rec(__func__, h);
  return core().typeName ? core().typeName(h) : nullptr;
}
int32_t quarn_handle_use_count(CoreHandle h) {
  rec(__func__, h);
  // The default is a fixed 1, not the count that references() keeps.
  return core().useCount ? core().useCount(h) : 1;
}
const char* quarn_get_last_error(void) {
  rec(__func__);
  return core().lastError;
}

void quarn_swift_init(int32_t argc, char** argv) {
  rec(__func__, argc, argv);
  core().initArgc = argc;
  core().initArgv = argv;
}
void quarn_swift_poll(void) { rec(__func__); }
void quarn_swift_exit(void) { rec(__func__); }

CoreHandle quarn_varmap_create(void) {
  rec(__func__);
  return core().newHandle(__func__);
}
CoreHandle quarn_varmap_clone(CoreHandle map) {
  rec(__func__, map);
  // No contents are copied because the fake stores none: what a map seems to hold comes from the
  // hooks.
  return core().newHandle(__func__);
}
CoreHandle quarn_varmap_get(CoreHandle map, const char* key) {
  rec(__func__, map, key);
  return core().varmapGet ? core().varmapGet(map, key) : nullptr;
}
void quarn_varmap_set(CoreHandle map, const char* key, CoreHandle value) {
  rec(__func__, map, key, value);
  if (core().varmapSet) core().varmapSet(map, key, value);
}
quarn_bool quarn_varmap_contains(CoreHandle map, const char* key) {
  rec(__func__, map, key);
  return core().varmapContains ? core().varmapContains(map, key) : 0;
}
void quarn_varmap_remove(CoreHandle map, const char* key) { rec(__func__, map, key); }
int32_t quarn_varmap_size(CoreHandle map) {
  rec(__func__, map);
  return core().varmapSize ? core().varmapSize(map) : 0;
}
void quarn_varmap_clear(CoreHandle map) { rec(__func__, map); }
char** quarn_varmap_keys(CoreHandle map, int32_t* count) {
  // The line shows the count as it was passed in, before the hook can change it, and -999 for a
  // null pointer. Without a hook the count is left as it was.
  rec(__func__, map, count ? *count : -999);
  return core().varmapKeys ? core().varmapKeys(map, count) : nullptr;
}
void quarn_varmap_free_keys(char** keys, int32_t count) { rec(__func__, keys, count); }
void quarn_varmap_invoke_callback(CoreHandle map, const char* name) {
  rec(__func__, map, name);
  // The four arities share one hook, which tells them apart by the number of handles in the list.
  fake::invoke(map, name, {});
}
void quarn_varmap_invoke_callback_1arg(CoreHandle map, const char* name, CoreHandle a1) {
  rec(__func__, map, name, a1);
  fake::invoke(map, name, {a1});
}
void quarn_varmap_invoke_callback_2arg(CoreHandle map, const char* name, CoreHandle a1,
                                       CoreHandle a2) {
  rec(__func__, map, name, a1, a2);
  fake::invoke(map, name, {a1, a2});
}
void quarn_varmap_invoke_callback_3arg(CoreHandle map, const char* name, CoreHandle a1,
                                       CoreHandle a2, CoreHandle a3) {
  rec(__func__, map, name, a1, a2, a3);
  fake::invoke(map, name, {a1, a2, a3});
}

CoreHandle quarn_encode_int(int32_t v) {
  rec(__func__, v);
  // For 7 this notes kind 'i', number 7 and text "7" under the new handle. If the make is set to
  // fail, null is returned and nothing is noted.
  return fake::encoded(core().newHandle(__func__), 'i', v, fmt(v));
}
CoreHandle quarn_encode_float(float v) {
  rec(__func__, v);
  return fake::encoded(core().newHandle(__func__), 'f', v, fmt(v));
}
CoreHandle quarn_encode_double(double v) {
  rec(__func__, v);
  return fake::encoded(core().newHandle(__func__), 'd', v, fmt(v));
}
CoreHandle quarn_encode_string(const char* text) {
  rec(__func__, text);
  // Null text is noted as empty, while the recorded line still says null.
  return fake::encoded(core().newHandle(__func__), 's', 0, text != nullptr ? text : "");
}
quarn_bool quarn_try_decode_int(CoreHandle h, int32_t* out) {
  rec(__func__, h);
  // Without a decoder hook nothing decodes and the output is not written, even for values encoded
  // just before; decodeBy() sets the hooks up.
  return core().decodeInt ? core().decodeInt(h, out) : 0;
}
quarn_bool quarn_try_decode_float(CoreHandle h, float* out) {
  rec(__func__, h);
  return core().decodeFloat ? core().decodeFloat(h, out) : 0;
}
quarn_bool quarn_try_decode_double(CoreHandle h, double* out) {
  rec(__func__, h);
  return core().decodeDouble ? core().decodeDouble(h, out) : 0;
}
const char* quarn_try_decode_string(CoreHandle h) {
  rec(__func__, h);
  return core().decodeString ? core().decodeString(h) : nullptr;
}

CoreHandle quarn_swiftcallback_create(void) {
  rec(__func__);
  return core().newHandle(__func__);
}
uint64_t quarn_swiftcallback_get_id(CoreHandle h) {
  rec(__func__, h);
  // Without a hook each question gets a fresh id, so asking twice about one handle gives two
  // different numbers.
  return core().callbackId ? core().callbackId(h) : core().nextCallbackId();
}
void quarn_register_swift_callback_invoker(quarn_swift_invoke_callback_fn fn) {
  rec(__func__);
  // Kept so that a test can call back into the binding; a later registration replaces it.
  core().invoker1 = fn;
}
void quarn_register_swift_callback_invoker_2arg(quarn_swift_invoke_callback_2arg_fn fn) {
  rec(__func__);
  core().invoker2 = fn;
}
void quarn_register_swift_callback_invoker_3arg(quarn_swift_invoke_callback_3arg_fn fn) {
  rec(__func__);
  core().invoker3 = fn;
}

CoreHandle quarn_timer_create(void) {
  rec(__func__);
  return core().newHandle(__func__);
}
void quarn_timer_start(CoreHandle t) { rec(__func__, t); }
void quarn_timer_end(CoreHandle t) { rec(__func__, t); }
float quarn_timer_secs_since_start(CoreHandle t) {
  rec(__func__, t);
  return floatOf(__func__, t);
}
float quarn_timer_get_sync_time(void) {
  rec(__func__);
  // There is no timer to pass, so the hook sees a null handle and has to go by the name.
  return floatOf(__func__, nullptr);
}

CoreHandle quarn_fvec3_create(float x, float y, float z) {
  rec(__func__, x, y, z);
  // The components appear in the recorded line but are not stored, so the getters below answer
  // from floatResult.
  return core().newHandle(__func__);
}
float quarn_fvec3_get_x(CoreHandle v) {
  rec(__func__, v);
  return floatOf(__func__, v);
}
float quarn_fvec3_get_y(CoreHandle v) {
  rec(__func__, v);
  return floatOf(__func__, v);
}
float quarn_fvec3_get_z(CoreHandle v) {
  rec(__func__, v);
  return floatOf(__func__, v);
}
// The setters only record: a following get does not see the new value.
void quarn_fvec3_set_x(CoreHandle v, float value) { rec(__func__, v, value); }
void quarn_fvec3_set_y(CoreHandle v, float value) { rec(__func__, v, value); }
void quarn_fvec3_set_z(CoreHandle v, float value) { rec(__func__, v, value); }
float quarn_fvec3_length(CoreHandle v) {
  rec(__func__, v);
  return floatOf(__func__, v);
}
CoreHandle quarn_fvec3_normalized(CoreHandle v) {
  rec(__func__, v);
  return core().newHandle(__func__);
}

CoreHandle quarn_fvec4_create(float x, float y, float z, float w) {
  rec(__func__, x, y, z, w);
  return core().newHandle(__func__);
}
float quarn_fvec4_get_x(CoreHandle v) {
  rec(__func__, v);
  return floatOf(__func__, v);
}
float quarn_fvec4_get_y(CoreHandle v) {
  rec(__func__, v);
  return floatOf(__func__, v);
}
float quarn_fvec4_get_z(CoreHandle v) {
  rec(__func__, v);
  return floatOf(__func__, v);
}
float quarn_fvec4_get_w(CoreHandle v) {
  rec(__func__, v);
  return floatOf(__func__, v);
}
void quarn_fvec4_set_x(CoreHandle v, float value) { rec(__func__, v, value); }
void quarn_fvec4_set_y(CoreHandle v, float value) { rec(__func__, v, value); }
void quarn_fvec4_set_z(CoreHandle v, float value) { rec(__func__, v, value); }
void quarn_fvec4_set_w(CoreHandle v, float value) { rec(__func__, v, value); }
float quarn_fvec4_length(CoreHandle v) {
  rec(__func__, v);
  return floatOf(__func__, v);
}
CoreHandle quarn_fvec4_normalized(CoreHandle v) {
  rec(__func__, v);
  return core().newHandle(__func__);
}
float quarn_fvec4_dot(CoreHandle a, CoreHandle b) {
  rec(__func__, a, b);
  // The hook is given the first vector alone; the second appears in the recorded line.
  return floatOf(__func__, a);
}

CoreHandle quarn_fmtx4_create_identity(void) {
  rec(__func__);
  return core().newHandle(__func__);
}
CoreHandle quarn_fmtx4_create_translation(float x, float y, float z) {
  rec(__func__, x, y, z);
  return core().newHandle(__func__);
}
CoreHandle quarn_fmtx4_create_scale(float x, float y, float z) {
  rec(__func__, x, y, z);
  return core().newHandle(__func__);
}
CoreHandle quarn_fmtx4_create_rotation_x(float angle) {
  rec(__func__, angle);
  return core().newHandle(__func__);
}
CoreHandle quarn_fmtx4_create_rotation_y(float angle) {
  rec(__func__, angle);
  return core().newHandle(__func__);
}
CoreHandle quarn_fmtx4_create_rotation_z(float angle) {
  rec(__func__, angle);
  return core().newHandle(__func__);
}
void quarn_fmtx4_get_translation(CoreHandle m, float* x, float* y, float* z) {
  rec(__func__, m, x, y, z);
  // Without a hook the three outputs keep whatever the caller had in them.
  if (core().getTranslation) {
    core().getTranslation(m, x, y, z);
  }
}
void quarn_fmtx4_set_translation(CoreHandle m, float x, float y, float z) {
  rec(__func__, m, x, y, z);
}
CoreHandle quarn_fmtx4_multiply(CoreHandle a, CoreHandle b) {
  rec(__func__, a, b);
  return core().newHandle(__func__);
}
CoreHandle quarn_fmtx4_inverse(CoreHandle m) {
  rec(__func__, m);
  return core().newHandle(__func__);
}
CoreHandle quarn_fmtx4_transpose(CoreHandle m) {
  rec(__func__, m);
  return core().newHandle(__func__);
}
CoreHandle quarn_fmtx4_transform_vec4(CoreHandle m, CoreHandle v) {
  rec(__func__, m, v);
  return core().newHandle(__func__);
}

// A fixed answer that leaves no line in the recorded calls.
int64_t quarn_debug_live_object_count(void) { return 0; }

}  // extern "C"
