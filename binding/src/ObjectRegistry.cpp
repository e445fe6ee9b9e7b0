#include "ObjectRegistry.hpp"

#include "LibraryAccess.hpp"

#include <QuarnCore/Matrix.hpp>
#include <QuarnCore/Timer.hpp>
#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>

#include <quarn_core.h>

namespace quarn::detail {

QuarnObjectRegistry& QuarnObjectRegistry::shared() {
  // Never destroyed: callbacks may still wrap arguments while the process exits.
  static QuarnObjectRegistry* const registry = new QuarnObjectRegistry();
  return *registry;
}

QuarnObjectRegistry::QuarnObjectRegistry() { registerAllTypes(); }

void QuarnObjectRegistry::registerType(std::string typeName, Factory factory) {
  factories_.insert_or_assign(std::move(typeName), std::move(factory));
}

std::shared_ptr<QuarnObject> QuarnObjectRegistry::wrap(CoreHandle handle) const {
  // The core may answer with another handle to the same object; only that one is used.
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

namespace {

// Factories pass the handle and the owned flag through unchanged and call no core function.
template <class T>
QuarnObjectRegistry::Factory factoryOf() {
  return [](CoreHandle handle, bool owned) -> std::shared_ptr<QuarnObject> {
    return LibraryAccess::wrap<T>(handle, owned);
  };
}

}  // namespace

void QuarnObjectRegistry::registerAllTypes() {
  registerType("quarn::fvec3", factoryOf<vec3>());
  registerType("quarn::fvec4", factoryOf<vec4>());
  registerType("quarn::fmtx4", factoryOf<mat4>());
  registerType("quarn::Timer", factoryOf<Timer>());
  registerType("quarn::varmap::VarMap", factoryOf<VarMap>());
}

}  // namespace quarn::detail
