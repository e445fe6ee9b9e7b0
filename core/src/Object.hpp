// The core's object model: every handle points at a quarn_core_object, the common head of
// all kinds, which carries the reference count and the kind tag. Each kind is one allocation.
#pragma once

#include "quarn_core.h"

#include <atomic>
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

constexpr bool is_encoded_value(Kind kind) noexcept {
  return kind == Kind::Int || kind == Kind::Float || kind == Kind::Double || kind == Kind::String;
}

// The count of every object of every kind that has been made and not yet freed, kept per
// thread: one shared counter would be written by every create and free on every thread, and
// its cache line would bounce between the cores. Each thread adds to its own shard with a
// plain load and store (only that thread writes it); the reader sums the shards under the
// registry's lock, which is exact once the counting threads have synchronised with it. A
// thread's shard is folded into a shared remainder when the thread exits; counts made after
// that (during later thread-exit work) go straight to the remainder.
struct LiveShard {
  std::atomic<std::int64_t> count{0};  // written by the owning thread only
  LiveShard* next = nullptr;           // registry links, guarded by the registry's lock
  LiveShard* prev = nullptr;
  enum : std::uint8_t { Unregistered, Active, Exited } state = Unregistered;  // owner only
};

// Initial-exec: read with one %fs-relative access, no call; a few bytes of static TLS.
[[gnu::tls_model("initial-exec")]] inline thread_local constinit LiveShard live_shard;

// Registers the calling thread's shard, or counts into the remainder after its exit.
void count_live_slow(std::int64_t delta) noexcept;

inline void count_live(std::int64_t delta) noexcept {
  LiveShard& shard = live_shard;
  if (shard.state == LiveShard::Active) [[likely]] {
    // Relaxed: a statistic; readers that need an exact figure join the threads first.
    shard.count.store(shard.count.load(std::memory_order_relaxed) + delta,
                      std::memory_order_relaxed);
    return;
  }
  count_live_slow(delta);
}

}  // namespace quarn::core

// The type behind CoreHandle. No virtual functions: destruction dispatches on the kind.
struct quarn_core_object {
  explicit quarn_core_object(quarn::core::Kind k, bool is_fresh = false) noexcept
      : kind(k), fresh(is_fresh) {
    quarn::core::count_live(1);
  }
  quarn_core_object(const quarn_core_object&) = delete;
  quarn_core_object& operator=(const quarn_core_object&) = delete;
  ~quarn_core_object() { quarn::core::count_live(-1); }

  std::atomic<std::int32_t> refs{1};
  const quarn::core::Kind kind;
  // Encoded values only: set at creation, cleared by the first retain, release or map store.
  // True means the one reference from quarn_encode_* is still the only one and nobody has
  // claimed it, so an invocation that receives the value may take it over.
  std::atomic<bool> fresh;
};

namespace quarn::core {

// Frees the object and everything it holds; called once the count has reached zero.
void destroy(quarn_core_object* object) noexcept;

inline void add_ref(quarn_core_object* object) noexcept {
  // Relaxed: a new reference is made from an existing one, so the object is already visible.
  object->refs.fetch_add(1, std::memory_order_relaxed);
}

#if defined(__SANITIZE_THREAD__)
#define QUARN_CORE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUARN_CORE_TSAN 1
#endif
#endif

inline void drop_ref(quarn_core_object* object) noexcept {
#ifdef QUARN_CORE_TSAN
  // ThreadSanitizer does not model fences; acq_rel on the decrement gives it the same edge.
  if (object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(object);
#else
  // Release: this owner's writes to the object happen before whoever frees it.
  if (object->refs.fetch_sub(1, std::memory_order_release) == 1) {
    // Acquire on the last one: the freeing thread sees every other owner's writes.
    std::atomic_thread_fence(std::memory_order_acquire);
    destroy(object);
  }
#endif
}

// Claims an encoded value for its holder; the flag only ever goes from true to false.
inline void clear_fresh(quarn_core_object* object) noexcept {
  // Relaxed: the flag guards no other data; the load keeps the common case free of writes.
  if (object->fresh.load(std::memory_order_relaxed)) {
    object->fresh.store(false, std::memory_order_relaxed);
  }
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
