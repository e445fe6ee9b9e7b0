// SPDX-License-Identifier: MIT
#include <QuarnCore/VarMap.hpp>

#include "BuiltinTypes.hpp"
#include "InvocationException.hpp"
#include "LibraryAccess.hpp"
#include "ObjectRegistry.hpp"

#include <new>
#include <ostream>

namespace quarn {

std::shared_ptr<VarMap> VarMap::create() {
  return detail::adoptCreated<VarMap>(quarn_varmap_create(), "quarn_varmap_create");
}

// The value comes with a reference for the caller, or null when the key is missing [C19].
Any VarMap::getValue(const char* key) const {
  CoreHandle const value = quarn_varmap_get(handle(), key);
  if (value == nullptr) {
    return Any();
  }
  return Any(detail::adopt<QuarnObject>(value));
}

std::shared_ptr<QuarnObject> VarMap::getObject(const char* key) const {
  CoreHandle const value = quarn_varmap_get(handle(), key);
  return value != nullptr ? detail::adopt<QuarnObject>(value) : nullptr;
}

std::vector<std::string> VarMap::keys() const {
  // In the core's order [C20]; the array is ours until given back [C21].
  std::int32_t count = 0;
  char** array = quarn_varmap_keys(handle(), &count);
  // No array is an empty map's answer, or the core's when memory runs out [C21]: a map
  // that has entries and gives none a second time (a writer may have filled an empty map in
  // between) is out of memory.
  for (int attempt = 0; array == nullptr && quarn_varmap_size(handle()) > 0; ++attempt) {
    if (attempt == 1) {
      throw std::bad_alloc();
    }
    count = 0;
    array = quarn_varmap_keys(handle(), &count);
  }
  std::vector<std::string> keys;
  if (array == nullptr) {
    return keys;
  }
  // The array goes back once with the count it came with, also if copying fails, and also
  // with a negative count (no key of such an array is read).
  struct GiveBack {
    char** array;
    std::int32_t count;
    ~GiveBack() { quarn_varmap_free_keys(array, count); }
  } const giveBack{array, count};
  if (count > 0) {
    keys.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
      if (array[i] != nullptr) {
        keys.emplace_back(array[i]);
      }
    }
  }
  return keys;
}

std::shared_ptr<VarMap> VarMap::clone() const {
  // [C22]
  return detail::adoptCreated<VarMap>(quarn_varmap_clone(handle()), "quarn_varmap_clone");
}

std::string VarMap::description() const { return "VarMap(count: " + std::to_string(count()) + ")"; }

std::ostream& operator<<(std::ostream& out, const VarMap& map) { return out << map.description(); }

VarMapIterator VarMap::makeIterator() const { return VarMapIterator(keys(), shared_from_this()); }

std::optional<VarMapEntry> VarMapIterator::next() {
  if (index_ >= static_cast<std::int64_t>(keys_.size())) {
    return std::nullopt;
  }
  const std::string& key = keys_[static_cast<std::size_t>(index_)];
  Any value = varmap_->get(key);
  ++index_;
  return VarMapEntry{key, std::move(value)};
}

// The core fires the callable on this thread before it returns [C24], lets it use the core
// freely [C25], and leaves the arguments ours [C26]; an unknown name fires nothing [C27].
void VarMap::invokeEncoded(const char* name) const {
  detail::InvocationExceptionScope scope;
  quarn_varmap_invoke_callback(handle(), name);
  scope.finish();
}

void VarMap::invokeEncoded(const char* name, CoreHandle arg1) const {
  detail::InvocationExceptionScope scope;
  quarn_varmap_invoke_callback_1arg(handle(), name, arg1);
  scope.finish();
}

void VarMap::invokeEncoded(const char* name, CoreHandle arg1, CoreHandle arg2) const {
  detail::InvocationExceptionScope scope;
  quarn_varmap_invoke_callback_2arg(handle(), name, arg1, arg2);
  scope.finish();
}

void VarMap::invokeEncoded(const char* name, CoreHandle arg1, CoreHandle arg2,
                           CoreHandle arg3) const {
  detail::InvocationExceptionScope scope;
  quarn_varmap_invoke_callback_3arg(handle(), name, arg1, arg2, arg3);
  scope.finish();
}

void detail::registerVarMapClass(QuarnObjectRegistry& registry) {
  registry.registerClass<VarMap>("quarn::varmap::VarMap");
}

}  // namespace quarn
