// SPDX-License-Identifier: MIT
#include "ObjectRegistry.hpp"

#include "BuiltinTypes.hpp"
#include "Fork.hpp"
#include "OneTime.hpp"

#include <quarn_core.h>

namespace quarn::detail {

namespace {

// Never destroyed: callbacks may still wrap arguments while the process exits. Built on
// first use, under a lock the fork handler takes (OneTime.hpp).
constinit internal::OneTime<QuarnObjectRegistry> registry;

void lockForFork() noexcept { registry.lock_for_fork(); }
void unlockAfterFork() noexcept { registry.unlock_after_fork(); }

}  // namespace

const fork::Step fork::kRegistryStep = fork::step(lockForFork, unlockAfterFork, unlockAfterFork);

QuarnObjectRegistry& QuarnObjectRegistry::shared() {
  return registry.get([] { return new QuarnObjectRegistry(); });
}

QuarnObjectRegistry::QuarnObjectRegistry() {
  registerClass<QuarnObject>();
  registerBuiltinTypes(*this);
}

void QuarnObjectRegistry::registerType(std::string typeName, Factory factory) {
  factories_.insert_or_assign(std::move(typeName), std::move(factory));
}

std::shared_ptr<QuarnObject> QuarnObjectRegistry::wrap(CoreHandle handle) const {
  // The core may answer with another handle to the same object; only that one is used [C12].
  // The type name lives as long as the object [C14].
  CoreHandle const retained = quarn_handle_retain(handle);
  const char* const typeName = quarn_handle_type_name(retained);
  if (typeName != nullptr) {
    auto const found = factories_.find(typeName);
    if (found != factories_.end()) {
      return found->second(retained, true);
    }
  }
  return adopt<QuarnObject>(retained);
}

std::shared_ptr<QuarnObject> QuarnObjectRegistry::wrapAs(CoreHandle handle,
                                                         const std::type_info& wrapperClass) const {
  auto const name = classNames_.find(wrapperClass);
  // [C14], [C12]
  const char* const typeName = quarn_handle_type_name(handle);
  if (name == classNames_.end() || typeName == nullptr || name->second != typeName) {
    return nullptr;
  }
  CoreHandle const retained = quarn_handle_retain(handle);
  return factories_.at(name->second)(retained, true);
}

bool QuarnObjectRegistry::holdsObject(const Any& value, const QuarnObject*& object) const {
  // What the library itself hands out, first: no hash of the type's name.
  if (const auto* plain = std::any_cast<std::shared_ptr<QuarnObject>>(&value)) {
    object = plain->get();
    return true;
  }
  auto const found = probes_.find(value.type());
  if (found == probes_.end()) {
    return false;
  }
  object = found->second(value);
  return true;
}

}  // namespace quarn::detail
