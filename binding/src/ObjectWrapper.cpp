// SPDX-License-Identifier: MIT
#include <QuarnCore/ObjectWrapper.hpp>

#include "Diagnostics.hpp"
#include "LibraryAccess.hpp"

namespace quarn {

std::shared_ptr<QuarnObject> QuarnObject::create(CoreHandle handle, bool owned) {
  return detail::LibraryAccess::wrap<QuarnObject>(handle, owned);
}

// A wrapper around a null handle holds nothing, so it gives nothing back (no core call). Runs
// on any thread [C4] and during teardown [C7].
QuarnObject::~QuarnObject() {
  if (ownsHandle_ && handle_ != nullptr) {
    quarn_handle_release(handle_);
  }
}

// A null object has no type to ask the core for (and no last error to set).
std::string QuarnObject::typeName() const {
  if (handle_ == nullptr) {
    return {};
  }
  // [C14], copied at once [C3].
  return detail::copyCoreText(quarn_handle_type_name(handle_));
}

}  // namespace quarn
