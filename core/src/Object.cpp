// Handles, type names, the live-object count and the per-thread last error.
#include "Types.hpp"

#include <mutex>
#include <new>
#include <string>
#include <type_traits>

namespace quarn::core {

namespace {

struct LastError {
  std::string text;
  const char* current = nullptr;  // null while this thread has had no failure
};

thread_local LastError last_error;

// The shards of the threads that are counting, and what exited threads left behind.
struct LiveRegistry {
  std::mutex mutex;
  LiveShard* shards = nullptr;  // guarded by mutex
  std::atomic<std::int64_t> remainder{0};
};

// Constant-initialised and trivially destructible, so usable at any point of the process's
// life, also by threads that exit while static destructors run.
static_assert(std::is_trivially_destructible_v<LiveRegistry>);
constinit LiveRegistry live_registry_instance;

LiveRegistry& live_registry() noexcept { return live_registry_instance; }

// Folds the thread's shard into the remainder when the thread exits.
struct LiveShardExit {
  ~LiveShardExit() {
    LiveRegistry& registry = live_registry();
    LiveShard& shard = live_shard;
    std::lock_guard lock(registry.mutex);
    registry.remainder.fetch_add(shard.count.load(std::memory_order_relaxed),
                                 std::memory_order_relaxed);
    shard.count.store(0, std::memory_order_relaxed);
    (shard.prev != nullptr ? shard.prev->next : registry.shards) = shard.next;
    if (shard.next != nullptr) shard.next->prev = shard.prev;
    shard.next = shard.prev = nullptr;
    shard.state = LiveShard::Exited;
  }
};

}  // namespace

void count_live_slow(std::int64_t delta) noexcept {
  LiveRegistry& registry = live_registry();
  LiveShard& shard = live_shard;
  if (shard.state == LiveShard::Exited) {
    registry.remainder.fetch_add(delta, std::memory_order_relaxed);
    return;
  }
  // First count on this thread: from now on its exit folds the shard (the hook is made once
  // per thread, here, so the fast path stays free of thread_local guards).
  static thread_local LiveShardExit exit_hook;
  (void)exit_hook;
  std::lock_guard lock(registry.mutex);
  shard.next = registry.shards;
  if (shard.next != nullptr) shard.next->prev = &shard;
  registry.shards = &shard;
  shard.state = LiveShard::Active;
  // Under the lock, so that a reader never sums a registered shard without its first count.
  shard.count.store(delta, std::memory_order_relaxed);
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

void destroy(quarn_core_object* object) noexcept {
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

void set_error(std::string_view function, std::initializer_list<std::string_view> parts) noexcept {
  LastError& error = last_error;
  try {
    // Built aside: a part may be a view of the previous text (a caller passing it as a key).
    std::string text;
    text.append(function).append(": ");
    for (std::string_view part : parts) text.append(part);
    error.text.swap(text);
    error.current = error.text.c_str();
  } catch (...) {
    error.current = "out of memory while reporting an error";
  }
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
  clear_fresh(handle);
  add_ref(handle);
  return handle;
}

void quarn_handle_release(CoreHandle handle) {
  if (handle == nullptr) {
    set_null_error(__func__);
    return;
  }
  clear_fresh(handle);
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
  return handle->refs.load(std::memory_order_relaxed);
}

const char* quarn_get_last_error(void) { return last_error.current; }

int64_t quarn_debug_live_object_count(void) {
  LiveRegistry& registry = live_registry();
  std::lock_guard lock(registry.mutex);
  std::int64_t total = registry.remainder.load(std::memory_order_relaxed);
  for (const LiveShard* shard = registry.shards; shard != nullptr; shard = shard->next) {
    total += shard->count.load(std::memory_order_relaxed);
  }
  return total;
}

}  // extern "C"
