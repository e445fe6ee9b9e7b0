#pragma once

#include <QuarnCore/ObjectWrapper.hpp>

#include <memory>

namespace quarn {

/// A timer held by the core ("quarn::Timer").
class QUARN_API Timer final : public QuarnObject {
public:
  Timer(WrapperKey key, CoreHandle handle, bool owned = true) noexcept
      : QuarnObject(key, handle, owned) {}
};

} // namespace quarn
