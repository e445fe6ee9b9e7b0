#include <QuarnCore/ObjectWrapper.hpp>

#include "Diagnostics.hpp"
#include "LibraryAccess.hpp"

namespace quarn {

std::shared_ptr<QuarnObject> QuarnObject::create(CoreHandle handle, bool owned) {
  return detail::LibraryAccess::wrap<QuarnObject>(handle, owned);
}

QuarnObject::~QuarnObject() {
  if (ownsHandle_) {
    quarn_handle_release(handle_);
  }
}

std::string QuarnObject::typeName() const {
  return detail::copyCoreText(quarn_handle_type_name(handle_));
}

}  // namespace quarn
