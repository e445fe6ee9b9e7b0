// SPDX-License-Identifier: MIT
// Handles, type names, the live-object count and the per-thread last error.
#include "Types.hpp"

#include "Fork.hpp"
#include "Hazard.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

namespace quarn::core {

constinit quarn::internal::Mutex live_registry_mutex;

namespace {

// The calling thread's last error. Constant-initialised and trivially destructible, so that a
// failing call is safe at every point of a thread's and the process's teardown, also once the
// thread's thread_local destructors have run. Most texts fit inline; a longer one lives on
// the heap until the thread exits, when its exit hook frees it. From then on longer texts,
// the current one included, are cut to fit inline: a leak-free exit has no other place.
struct LastError {
  static constexpr std::size_t kInline = 256;  // with the terminating NUL
  char* heap = nullptr;                        // the current text when it is a longer one
  const char* current = nullptr;               // null while this thread has had no failure
  thread_exit::State state;                    // Active from the first longer text
  char inline_text[kInline] = {};
};

static_assert(std::is_trivially_destructible_v<LastError>);
thread_local constinit LastError last_error;

// Writes as much of "function: parts" as fits in `capacity` bytes; returns the bytes written.
std::size_t compose(char* out, std::size_t capacity, std::string_view function,
                    std::initializer_list<std::string_view> parts) noexcept {
  std::size_t size = 0;
  auto append = [&](std::string_view piece) {
    const std::size_t n = std::min(piece.size(), capacity - size);
    if (n != 0) std::memcpy(out + size, piece.data(), n);
    size += n;
  };
  append(function);
  append(": ");
  for (std::string_view part : parts) append(part);
  return size;
}

// Copies the text (which has `size` bytes) into the inline buffer, cut if too long at a
// boundary between UTF-8 sequences.
void keep_inline(LastError& error, const char* text, std::size_t size) noexcept {
  std::size_t n = std::min(size, LastError::kInline - 1);
  if (n < size) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(error.inline_text, text, n);
  error.inline_text[n] = '\0';
  error.current = error.inline_text;
}

// On the thread's first longer text.
[[gnu::cold]] void enroll_last_error(LastError& error) noexcept {
  thread_exit::Service::first_use(thread_exit::Record::LastError, error.state, [] { return true; });
}

// Every shard ever made, and what exited threads left behind.
struct LiveRegistry {
  LiveShard* shards QUARN_GUARDED_BY(live_registry_mutex) = nullptr;
  std::atomic<std::int64_t> remainder{0};
};

// Constant-initialised and trivially destructible, so usable at any point of the process's
// life, also by threads that exit while static destructors run.
static_assert(std::is_trivially_destructible_v<LiveRegistry>);
static_assert(std::is_trivially_destructible_v<quarn::internal::Mutex>);
constinit LiveRegistry live_registry_instance;

LiveRegistry& live_registry() noexcept { return live_registry_instance; }

}  // namespace

// Frees the thread's longer text, keeping it readable inline.
void thread_exit::exit_last_error() noexcept {
  LastError& error = last_error;
  if (error.heap == nullptr) return;
  if (error.current == error.heap) keep_inline(error, error.heap, std::strlen(error.heap));
  std::free(std::exchange(error.heap, nullptr));
}

// Folds the thread's shard into the remainder and frees it for a later thread.
void thread_exit::exit_live_shard() noexcept {
  LiveRegistry& registry = live_registry();
  ThreadLiveShard& mine = live_shard;
  const quarn::internal::LockGuard lock(live_registry_mutex);
  // Relaxed: counts summed under this lock; only this thread counts into its shard.
  registry.remainder.fetch_add(mine.shard->count.load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
  mine.shard->count.store(0, std::memory_order_relaxed);
  mine.shard->in_use = false;
  mine.shard = nullptr;
}

// The registry's lock is held across a fork. The shards of the threads the child does not
// have stay counted: their objects are still there.
namespace {

void lock_live_count() noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS { live_registry_mutex.lock(); }
void unlock_live_count() noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS { live_registry_mutex.unlock(); }

}  // namespace

const fork::Step fork::kLiveCountStep =
    fork::step(lock_live_count, unlock_live_count, unlock_live_count);

void count_live_slow(std::int64_t delta) noexcept {
  LiveRegistry& registry = live_registry();
  ThreadLiveShard& mine = live_shard;
  const bool counted =
      thread_exit::Service::first_use(thread_exit::Record::LiveShard, mine.state, [&]() noexcept {
        const quarn::internal::LockGuard lock(live_registry_mutex);
        LiveShard* shard = registry.shards;
        while (shard != nullptr && shard->in_use) shard = shard->next;
        if (shard == nullptr) {
          shard = new (std::nothrow) LiveShard();
          if (shard == nullptr) return false;  // the next count tries again
          shard->next = registry.shards;
          registry.shards = shard;
        }
        shard->in_use = true;
        // Under the lock, so that a reader never sums a taken shard without its first count.
        shard->count.store(delta, std::memory_order_relaxed);
        mine.shard = shard;
        return true;
      });
  // Without a shard, after the thread's exit step or out of memory (relaxed: a statistic,
  // as in count_live()).
  if (!counted) registry.remainder.fetch_add(delta, std::memory_order_relaxed);
}

const char* type_name(Kind kind) noexcept {
  switch (kind) {
    case Kind::Vec3: return "quarn::fvec3";
    case Kind::Vec4: return "quarn::fvec4";
    case Kind::Mtx4: return "quarn::fmtx4";
    case Kind::Timer: return "quarn::Timer";
    case Kind::VarMap: return "quarn::varmap::VarMap";
    case Kind::Int: return "quarn::value::Int";
    case Kind::Float: return "quarn::value::Float";
    case Kind::Double: return "quarn::value::Double";
    case Kind::String: return "quarn::value::String";
    case Kind::Callback: return "quarn::SwiftCallback";
  }
  return "";
}

namespace {

// Maps whose count reached zero while this thread was already freeing a map. Freeing a map
// drops its values, which can free the maps among them: queued here instead of freed in
// place, a chain of any depth is freed by one loop in the outermost call. Constant-initialised
// and trivially destructible, so usable at every point of a thread's teardown.
struct DoomedMaps {
  quarn_core_object* head = nullptr;
  bool draining = false;
};

static_assert(std::is_trivially_destructible_v<DoomedMaps>);
[[gnu::tls_model("initial-exec")]] thread_local constinit DoomedMaps doomed_maps;

#if defined(QUARN_INTERNAL_HIDES)
// The bytes that one byte of AddressSanitizer's shadow describes.
constexpr std::size_t kAsanGranule = 8;

// The object's bytes, a string's text included (read unchecked: free_object() measures a
// hidden one).
std::size_t exact_bytes(const quarn_core_object* object) noexcept {
  switch (object->kind) {
    case Kind::Vec3: return sizeof(Vec3);
    case Kind::Vec4: return sizeof(Vec4);
    case Kind::Mtx4: return sizeof(Mtx4);
    case Kind::Timer: return sizeof(Timer);
    case Kind::VarMap: return sizeof(VarMap);
    case Kind::Int: return sizeof(IntValue);
    case Kind::Float: return sizeof(FloatValue);
    case Kind::Double: return sizeof(DoubleValue);
    case Kind::Callback: return sizeof(Callback);
    case Kind::String: {
      const char* text = static_cast<const StringValue*>(object)->text();
      std::size_t size = 0;
      while (quarn::internal::read_unchecked(text[size]) != '\0') ++size;
      return sizeof(StringValue) + size + 1;
    }
  }
  return sizeof(quarn_core_object);
}

// Rounded up to whole granules inside a pool block, or AddressSanitizer leaves a last granule
// unpoisoned; the system allocator's blocks (larger objects) have their tail poisoned already.
std::size_t object_bytes(const quarn_core_object* object) noexcept {
  const std::size_t size = exact_bytes(object);
  if (size > line_pool::kLine * line_pool::kMaxLines) {
    return size;
  }
  return (size + kAsanGranule - 1) / kAsanGranule * kAsanGranule;
}
#endif

// Hidden as if freed, so that a stale handle is reported before the reclamation frees the
// object: all but its link (the reclamation chains it) and its count (a map reader that
// published it may still try_add_ref(); retain and release check it themselves).
void hide_retired(quarn_core_object* object) noexcept {
#if defined(QUARN_INTERNAL_HIDES)
  const std::size_t kept = offsetof(quarn_core_object, refs) + sizeof object->refs;
  quarn::internal::hide(reinterpret_cast<unsigned char*>(object) + kept,
                        object_bytes(object) - kept);
#else
  (void)object;
#endif
}

// The object's contents are gone: off the live count now, its memory now or after the readers.
void finish(quarn_core_object* object) noexcept {
  count_live(-1);
  // Relaxed: the last owner's read, ordered after the other owners' by (D2).
  if (object->published.load(std::memory_order_relaxed) != 0) {
    hide_retired(object);
    hazard::retire(object);
  } else {
    free_object(object);
  }
}

void destroy_map(VarMap* map) noexcept {
  DoomedMaps& doomed = doomed_maps;
  map->next = doomed.head;
  doomed.head = map;
  if (doomed.draining) return;
  doomed.draining = true;
  while (quarn_core_object* next = doomed.head) {
    doomed.head = next->next;
    static_cast<VarMap*>(next)->release_contents();
    finish(next);
  }
  doomed.draining = false;
}

}  // namespace

void destroy(quarn_core_object* object) noexcept {
  if (object->kind == Kind::VarMap) {
    destroy_map(static_cast<VarMap*>(object));
  } else {
    finish(object);
  }
}

void free_object(quarn_core_object* object) noexcept {
#if defined(QUARN_INTERNAL_HIDES)
  // Retired, it is hidden but for its count and link (hide_retired()).
  quarn::internal::reveal(object, sizeof(quarn_core_object));
  quarn::internal::reveal(object, object_bytes(object));
#endif
  switch (object->kind) {
    case Kind::Vec3: delete static_cast<Vec3*>(object); return;
    case Kind::Vec4: delete static_cast<Vec4*>(object); return;
    case Kind::Mtx4: delete static_cast<Mtx4*>(object); return;
    case Kind::Timer: delete static_cast<Timer*>(object); return;
    case Kind::VarMap: delete static_cast<VarMap*>(object); return;
    case Kind::Int: delete static_cast<IntValue*>(object); return;
    case Kind::Float: delete static_cast<FloatValue*>(object); return;
    case Kind::Double: delete static_cast<DoubleValue*>(object); return;
    case Kind::String: StringValue::free(static_cast<StringValue*>(object)); return;
    case Kind::Callback: delete static_cast<Callback*>(object); return;
  }
}

void report_use_after_release(const quarn_core_object* object, const char* use) noexcept {
  std::fprintf(stderr,
               "QuarnCore: use after release: the handle %p was %s after its object's last "
               "reference went\n",
               static_cast<const void*>(object), use);
#if defined(QUARN_INTERNAL_ASAN)
  __sanitizer_print_stack_trace();
#endif
  std::abort();
}

void set_error(std::string_view function, std::initializer_list<std::string_view> parts) noexcept {
  LastError& error = last_error;
  std::size_t size = function.size() + 2;
  for (std::string_view part : parts) size += part.size();
  // Each text is built aside: a part may be a view of the previous one (a caller passing it
  // as a key), which stays intact until the new text is complete.
  if (size >= LastError::kInline && error.state.unused()) {
    enroll_last_error(error);
  }
  if (size < LastError::kInline || error.state.exited()) {
    char text[LastError::kInline];  // one byte more than is kept, to cut at a boundary
    keep_inline(error, text, compose(text, sizeof text, function, parts));
    std::free(std::exchange(error.heap, nullptr));
    return;
  }
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (text != nullptr) {
    text[compose(text, size, function, parts)] = '\0';
    error.current = text;
  } else {
    error.current = "out of memory while reporting an error";
  }
  std::free(std::exchange(error.heap, text));
}

void set_handle_error(std::string_view function, const quarn_core_object* handle,
                      Kind expected) noexcept {
  if (handle == nullptr) {
    set_null_error(function);
    return;
  }
  set_error(function, {"handle is a ", type_name(handle->kind), ", not a ", type_name(expected)});
}

void set_null_error(std::string_view function) noexcept { set_error(function, {"null handle"}); }

void set_alloc_error(std::string_view function) noexcept { set_error(function, {"out of memory"}); }

}  // namespace quarn::core

using namespace quarn::core;

extern "C" {

CoreHandle quarn_handle_retain(CoreHandle handle) {
  if (handle == nullptr) {
    set_null_error(__func__);
    return nullptr;
  }
  add_ref(handle);
  return handle;
}

void quarn_handle_release(CoreHandle handle) {
  if (handle == nullptr) {
    set_null_error(__func__);
    return;
  }
  drop_ref(handle);
}

const char* quarn_handle_type_name(CoreHandle handle) {
  if (handle == nullptr) {
    set_null_error(__func__);
    return nullptr;
  }
  return type_name(handle->kind);
}

int32_t quarn_handle_use_count(CoreHandle handle) {
  if (handle == nullptr) {
    set_null_error(__func__);
    return 0;
  }
  // Relaxed: a snapshot that may be stale as soon as it is read.
  const std::int32_t refs = handle->refs.load(std::memory_order_relaxed);
#if defined(QUARN_POOL_QUARANTINE)
  // A retired object keeps its count readable: a stale handle is caught here.
  if (refs <= 0) [[unlikely]] {
    report_use_after_release(handle, "read");
  }
#endif
  return refs;
}

const char* quarn_get_last_error(void) { return last_error.current; }

int64_t quarn_debug_live_object_count(void) {
  LiveRegistry& registry = live_registry();
  const quarn::internal::LockGuard lock(live_registry_mutex);
  // Relaxed: a statistic, as count_live() says.
  std::int64_t total = registry.remainder.load(std::memory_order_relaxed);
  for (const LiveShard* shard = registry.shards; shard != nullptr; shard = shard->next) {
    total += shard->count.load(std::memory_order_relaxed);
  }
  return total;
}

}  // extern "C"
