// SPDX-License-Identifier: MIT
// Variant maps and the invocation of the callback objects stored in them.
#include "Types.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace quarn::core {
namespace {

bool check_key(const char* function, const char* key) noexcept {
  if (key != nullptr) return true;
  set_error(function, {"null key"});
  return false;
}

// Looks the name up, then calls the entry point for `arity` arguments with no lock held,
// so the callable may use this map. Zero arguments go through the one-argument entry point.
// The arguments are borrowed: the caller's references keep them alive for the whole call.
void invoke(const char* function, CoreHandle map, const char* name, int arity, CoreHandle a1,
            CoreHandle a2, CoreHandle a3) {
  VarMap* varmap = as<VarMap>(map, function);
  if (varmap == nullptr || !check_key(function, name)) return;
  // Our own reference: the callable may remove or replace the entry while it runs.
  ScopedRef value(varmap->get(name));
  if (value.get() == nullptr) {
    set_error(function, {"no callback under key '", name, "'"});
    return;
  }
  if (value.get()->kind != Kind::Callback) {
    set_error(function, {"the value under key '", name, "' is a ", type_name(value.get()->kind),
                         ", not a callback"});
    return;
  }
  const std::uint64_t id = static_cast<const Callback*>(value.get())->id;
  switch (arity) {
    case 0:
    case 1:
      if (auto fn = invoker_1arg.load(std::memory_order_acquire)) {
        fn(id, a1);
        return;
      }
      break;
    case 2:
      if (auto fn = invoker_2arg.load(std::memory_order_acquire)) {
        fn(id, a1, a2);
        return;
      }
      break;
    default:
      if (auto fn = invoker_3arg.load(std::memory_order_acquire)) {
        fn(id, a1, a2, a3);
        return;
      }
      break;
  }
  set_error(function, {"no entry point registered for ", arity <= 1   ? "one argument"
                                                         : arity == 2 ? "two arguments"
                                                                      : "three arguments"});
}

void free_keys(char** keys, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) std::free(keys[i]);
  std::free(keys);
}

}  // namespace
}  // namespace quarn::core

using namespace quarn::core;

extern "C" {

CoreHandle quarn_varmap_create(void) { return make_object<VarMap>(__func__); }

CoreHandle quarn_varmap_clone(CoreHandle map) {
  const VarMap* source = as<VarMap>(map, __func__);
  if (source == nullptr) return nullptr;
  auto* copy = make_object<VarMap>(__func__);
  if (copy == nullptr) return nullptr;
  try {
    std::lock_guard lock(source->mutex);
    copy->index.reserve(source->index.size());
    for (const VarMap::Entry& entry : source->entries) {
      copy->entries.push_back(entry);
      // From here the copy owns a reference, so a failure below frees it with the copy.
      add_ref(entry.value);
      copy->index.emplace(copy->entries.back().key, std::prev(copy->entries.end()));
    }
  } catch (...) {
    set_alloc_error(__func__);
    drop_ref(copy);
    return nullptr;
  }
  return copy;
}

CoreHandle quarn_varmap_get(CoreHandle map, const char* key) {
  const VarMap* varmap = as<VarMap>(map, __func__);
  if (varmap == nullptr || !check_key(__func__, key)) return nullptr;
  return varmap->get(key);
}

void quarn_varmap_set(CoreHandle map, const char* key, CoreHandle value) {
  VarMap* varmap = as<VarMap>(map, __func__);
  if (varmap == nullptr || !check_key(__func__, key)) return;
  if (value == nullptr) {
    set_error(__func__, {"null value for key '", key, "'"});
    return;
  }
  add_ref(value);
  quarn_core_object* dropped = nullptr;
  try {
    const std::string_view name(key);
    std::lock_guard lock(varmap->mutex);
    auto found = varmap->index.find(name);
    if (found != varmap->index.end()) {
      // A replaced value keeps its key's place in the order.
      dropped = std::exchange(found->second->value, value);
    } else {
      // Built aside and spliced in, so a failed allocation leaves the map as it was.
      VarMap::Entries node;
      node.push_back({std::string(name), value});
      varmap->index.emplace(node.front().key, node.begin());
      varmap->entries.splice(varmap->entries.end(), node);
    }
  } catch (...) {
    set_alloc_error(__func__);
    dropped = value;
  }
  if (dropped != nullptr) drop_ref(dropped);
}

quarn_bool quarn_varmap_contains(CoreHandle map, const char* key) {
  const VarMap* varmap = as<VarMap>(map, __func__);
  if (varmap == nullptr || !check_key(__func__, key)) return 0;
  std::lock_guard lock(varmap->mutex);
  return varmap->index.find(key) != varmap->index.end() ? 1 : 0;
}

void quarn_varmap_remove(CoreHandle map, const char* key) {
  VarMap* varmap = as<VarMap>(map, __func__);
  if (varmap == nullptr || !check_key(__func__, key)) return;
  VarMap::Entries removed;
  {
    std::lock_guard lock(varmap->mutex);
    auto found = varmap->index.find(key);
    if (found == varmap->index.end()) return;
    removed.splice(removed.end(), varmap->entries, found->second);
    varmap->index.erase(found);
  }
  drop_ref(removed.front().value);
}

int32_t quarn_varmap_size(CoreHandle map) {
  const VarMap* varmap = as<VarMap>(map, __func__);
  if (varmap == nullptr) return 0;
  std::lock_guard lock(varmap->mutex);
  return static_cast<int32_t>(
      std::min<std::size_t>(varmap->entries.size(), std::numeric_limits<int32_t>::max()));
}

void quarn_varmap_clear(CoreHandle map) {
  VarMap* varmap = as<VarMap>(map, __func__);
  if (varmap == nullptr) return;
  VarMap::Entries removed;
  decltype(varmap->index) removed_index;
  {
    std::lock_guard lock(varmap->mutex);
    removed.swap(varmap->entries);
    removed_index.swap(varmap->index);
  }
  for (const VarMap::Entry& entry : removed) drop_ref(entry.value);
}

char** quarn_varmap_keys(CoreHandle map, int32_t* count) {
  if (count == nullptr) {
    set_error(__func__, {"null count pointer"});
    return nullptr;
  }
  *count = 0;
  const VarMap* varmap = as<VarMap>(map, __func__);
  if (varmap == nullptr) return nullptr;
  std::lock_guard lock(varmap->mutex);
  const std::size_t size = varmap->entries.size();
  if (size == 0) return nullptr;
  if (size > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    set_error(__func__, {"too many keys for a 32-bit count"});
    return nullptr;
  }
  auto** keys = static_cast<char**>(std::malloc(size * sizeof(char*)));
  if (keys == nullptr) {
    set_alloc_error(__func__);
    return nullptr;
  }
  std::size_t filled = 0;
  for (const VarMap::Entry& entry : varmap->entries) {
    char* copy = static_cast<char*>(std::malloc(entry.key.size() + 1));
    if (copy == nullptr) {
      free_keys(keys, filled);
      set_alloc_error(__func__);
      return nullptr;
    }
    std::memcpy(copy, entry.key.c_str(), entry.key.size() + 1);
    keys[filled++] = copy;
  }
  *count = static_cast<int32_t>(size);
  return keys;
}

void quarn_varmap_free_keys(char** keys, int32_t count) {
  if (keys == nullptr) return;
  free_keys(keys, count > 0 ? static_cast<std::size_t>(count) : 0);
}

void quarn_varmap_invoke_callback(CoreHandle map, const char* name) {
  invoke(__func__, map, name, 0, nullptr, nullptr, nullptr);
}

void quarn_varmap_invoke_callback_1arg(CoreHandle map, const char* name, CoreHandle arg1) {
  invoke(__func__, map, name, 1, arg1, nullptr, nullptr);
}

void quarn_varmap_invoke_callback_2arg(CoreHandle map, const char* name, CoreHandle arg1,
                                       CoreHandle arg2) {
  invoke(__func__, map, name, 2, arg1, arg2, nullptr);
}

void quarn_varmap_invoke_callback_3arg(CoreHandle map, const char* name, CoreHandle arg1,
                                       CoreHandle arg2, CoreHandle arg3) {
  invoke(__func__, map, name, 3, arg1, arg2, arg3);
}

}  // extern "C"
