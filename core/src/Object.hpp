// SPDX-License-Identifier: MIT
// The core's object model: every handle points at a quarn_core_object, the common head of
// all kinds, which carries the reference count and the kind tag. Each kind is one allocation.
#pragma once

#include "LinePool.hpp"
#include "ThreadExit.hpp"
#include "ThreadSafety.hpp"
#include "quarn_core.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <string_view>
#include <utility>

namespace quarn::core {

enum class Kind : std::uint8_t {
  Vec3,
  Vec4,
  Mtx4,
  Timer,
  VarMap,
  Int,
  Float,
  Double,
  String,
  Callback,
};

const char* type_name(Kind kind) noexcept;

// The count of every object of every kind that has been made and not yet freed, kept per
// thread: one shared counter would be written by every create and free on every thread, and
// its cache line would bounce between the cores. Each thread adds to a shard of its own with a
// plain load and store (only that thread writes it); the reader sums the shards under the
// registry's lock, which is exact once the counting threads have synchronised with it.
// Shards belong to the registry and are never freed: a thread's shard is folded into a shared
// remainder and handed to a later thread when the thread exits (ThreadExit.hpp). Counts made
// after that go straight to the remainder. A line of its own: shards of different threads
// side by side would make every create and free on one thread miss in the others' caches.
// The registry's lock: it hands shards out and sums them (Object.cpp).
extern quarn::internal::Mutex live_registry_mutex;

struct alignas(64) LiveShard {
  std::atomic<std::int64_t> count{0};  // written by the owning thread only
  LiveShard* next QUARN_GUARDED_BY(live_registry_mutex) = nullptr;  // every shard ever made
  bool in_use QUARN_GUARDED_BY(live_registry_mutex) = false;
};

struct ThreadLiveShard {
  LiveShard* shard = nullptr;
  thread_exit::State state;  // owner only
};

// Initial-exec: read with one %fs-relative access, no call; trivially destructible, so
// readable at every point of the thread's teardown.
[[gnu::tls_model("initial-exec")]] inline thread_local constinit ThreadLiveShard live_shard;

// Gives the calling thread a shard, or counts into the remainder after its exit.
void count_live_slow(std::int64_t delta) noexcept;

inline void count_live(std::int64_t delta) noexcept {
  ThreadLiveShard& mine = live_shard;
  if (mine.state.active()) [[likely]] {
    // Relaxed: a statistic; readers that need an exact figure join the threads first.
    LiveShard& shard = *mine.shard;
    shard.count.store(shard.count.load(std::memory_order_relaxed) + delta,
                      std::memory_order_relaxed);
    return;
  }
  count_live_slow(delta);
}

}  // namespace quarn::core

// The type behind CoreHandle. No virtual functions: destruction dispatches on the kind. Each
// object but the smallest has whole cache lines of its own (see LinePool.hpp); the class
// operators route every kind's new and delete there.
struct quarn_core_object {
  explicit quarn_core_object(quarn::core::Kind k) noexcept : kind(k) { quarn::core::count_live(1); }
  quarn_core_object(const quarn_core_object&) = delete;
  quarn_core_object& operator=(const quarn_core_object&) = delete;
  ~quarn_core_object() = default;  // destroy() has taken it off the live count already

  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return quarn::core::line_pool::allocate(size);
  }
  static void* operator new(std::size_t size, std::align_val_t alignment,
                            const std::nothrow_t&) noexcept {
    return static_cast<std::size_t>(alignment) <= quarn::core::line_pool::kLine
               ? quarn::core::line_pool::allocate(size)
               : nullptr;
  }
  static void operator delete(void* memory, std::size_t size) noexcept {
    quarn::core::line_pool::free(memory, size);
  }
  static void operator delete(void* memory, std::size_t size, std::align_val_t) noexcept {
    quarn::core::line_pool::free(memory, size);
  }

  // destroy()'s per-thread list of maps, then the reclamation's list of retired objects, then
  // the pool's free list or quarantine: first, as the word a free block keeps addressable
  // (FreeList.hpp).
  quarn_core_object* next = nullptr;
  // Addressable while retired: a map reader that found the object may still read it.
  std::atomic<std::int32_t> refs{1};
  const quarn::core::Kind kind;
  // Set before the object is first stored in a map: from then on a reader may hold its
  // address without a reference, so its memory is retired rather than freed at once.
  std::atomic<std::uint8_t> published{0};
};

static_assert(offsetof(quarn_core_object, next) == 0 && offsetof(quarn_core_object, refs) == 8 &&
                  offsetof(quarn_core_object, kind) == 12 && sizeof(quarn_core_object) == 16,
              "the link first, then the count: what a retired object keeps addressable");

namespace quarn::core {

// Frees the object and everything it holds; called once the count has reached zero. A map
// freed while this thread is already freeing one waits in a per-thread list for the outermost
// call, so nesting costs no stack however deep it goes.
void destroy(quarn_core_object* object) noexcept;

// Memory of an object whose count reached zero and whose contents are gone: now, or once no
// map reader can still hold its address.
void free_object(quarn_core_object* object) noexcept;

inline void mark_published(quarn_core_object* object) noexcept {
  // Read first: the store is made once, not by every set of an already stored value.
  // Relaxed: made before the map's store publishes the address; drop_ref() reads it after
  // (D2), the map's reference dropped.
  if (object->published.load(std::memory_order_relaxed) == 0) {
    object->published.store(1, std::memory_order_relaxed);
  }
}

// A new reference unless the count has already reached zero (a map reader that found the
// object just as its last reference went).
// Relaxed, as add_ref(): the object was found through a map's published slot, and only a
// zero, seen by the exchange, stops it.
inline bool try_add_ref(quarn_core_object* object) noexcept {
  std::int32_t refs = object->refs.load(std::memory_order_relaxed);
  do {
    if (refs == 0) return false;
  } while (!object->refs.compare_exchange_weak(refs, refs + 1, std::memory_order_relaxed));
  return true;
}

// A retain, release or count of a handle whose last reference went: reports it, then aborts.
[[noreturn, gnu::cold]] void report_use_after_release(const quarn_core_object* object,
                                                      const char* use) noexcept;

#if defined(QUARN_POOL_QUARANTINE)
// Adds `delta` to a positive count and returns the old one; a count at zero is reported before
// it changes (a retired object keeps its count readable, so a stale handle is caught here).
inline std::int32_t change_count(quarn_core_object* object, std::int32_t delta,
                                 std::memory_order order, const char* use) noexcept {
  // Relaxed: a first guess, which the exchange checks.
  std::int32_t refs = object->refs.load(std::memory_order_relaxed);
  do {
    if (refs <= 0) [[unlikely]] {
      report_use_after_release(object, use);
    }
  } while (
      !object->refs.compare_exchange_weak(refs, refs + delta, order, std::memory_order_relaxed));
  return refs;
}
#endif

inline void add_ref(quarn_core_object* object) noexcept {
  // Relaxed: a new reference is made from an existing one, so the object is already visible.
#if defined(QUARN_POOL_QUARANTINE)
  change_count(object, 1, std::memory_order_relaxed, "retained");
#else
  object->refs.fetch_add(1, std::memory_order_relaxed);
#endif
}

#if defined(__SANITIZE_THREAD__)
#define QUARN_CORE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUARN_CORE_TSAN 1
#endif
#endif

// The decrement's order (D1): a release, so that this owner's writes to the object happen
// before whoever frees it. ThreadSanitizer does not model fences: its build makes the
// decrement acq_rel instead, which gives it the edge of the acquire fence (D2) below, so that
// build checks the edge but not the fence itself.
#ifdef QUARN_CORE_TSAN
inline constexpr std::memory_order kDropOrder = std::memory_order_acq_rel;  // (D1), see above
#else
inline constexpr std::memory_order kDropOrder = std::memory_order_release;  // (D1), see above
#endif

// A release of a count already at zero (a second release) is reported: in the quarantine build
// before the count changes, elsewhere from the decrement's old value (one comparison more;
// bench/run shows no cost).
inline void drop_ref(quarn_core_object* object) noexcept {
  // The last reference to an object no map ever held goes without a locked decrement: nobody
  // else can hold or take one (a reference is made only from another, which the count would
  // show, and map readers find only what a map published). Acquire, in every build alike: a 1
  // that another owner's release decrement left makes that owner's writes to the object, and
  // its mark of publication, happen before the free, as the fence below does on the locked
  // path. ThreadSanitizer models this load, so its build checks the same edge.
  // (D2) pairs with the other owners' decrements (D1)
  if (object->refs.load(std::memory_order_acquire) == 1 &&
      object->published.load(std::memory_order_relaxed) == 0) {  // relaxed: ordered by (D2)
    // Relaxed: no other thread holds it; a second release still finds zero
    object->refs.store(0, std::memory_order_relaxed);
    destroy(object);
    return;
  }
#if defined(QUARN_POOL_QUARANTINE)
  const std::int32_t left = change_count(object, -1, kDropOrder, "released") - 1;
#else
  const std::int32_t left = object->refs.fetch_sub(1, kDropOrder) - 1;      // (D1)
#endif
  if (left > 0) return;
  if (left < 0) [[unlikely]] {
    report_use_after_release(object, "released");
  }
#ifndef QUARN_CORE_TSAN
  // (D2) pairs with every other owner's (D1): the freeing thread sees their writes.
  std::atomic_thread_fence(std::memory_order_acquire);
#endif
  destroy(object);
}

// Releases on scope exit; for references the core takes for the length of one call.
class ScopedRef {
public:
  explicit ScopedRef(quarn_core_object* object = nullptr) noexcept : object_(object) {}
  ScopedRef(const ScopedRef&) = delete;
  ScopedRef& operator=(const ScopedRef&) = delete;
  ~ScopedRef() {
    if (object_ != nullptr) drop_ref(object_);
  }
  quarn_core_object* get() const noexcept { return object_; }

private:
  quarn_core_object* object_;
};

// The calling thread's last error.
// "function: " followed by the parts.
void set_error(std::string_view function, std::initializer_list<std::string_view> parts) noexcept;
// "function: null handle" or "function: handle is a X, not a Y".
[[gnu::cold]] void set_handle_error(std::string_view function, const quarn_core_object* handle,
                                    Kind expected) noexcept;
[[gnu::cold]] void set_null_error(std::string_view function) noexcept;
[[gnu::cold]] void set_alloc_error(std::string_view function) noexcept;

// A new object for the caller's one reference, or null with the last error set.
template <class T, class... Args>
inline T* make_object(std::string_view function, Args&&... args) noexcept {
  auto* object = new (std::nothrow) T(std::forward<Args>(args)...);
  if (object == nullptr) set_alloc_error(function);
  return object;
}

// The handle as the expected kind, or null with the last error set.
template <class T>
inline T* as(CoreHandle handle, std::string_view function) noexcept {
  if (handle != nullptr && handle->kind == T::kKind) {
    [[likely]] return static_cast<T*>(handle);
  }
  set_handle_error(function, handle, T::kKind);
  return nullptr;
}

}  // namespace quarn::core
