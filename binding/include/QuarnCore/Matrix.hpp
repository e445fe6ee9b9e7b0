#pragma once

#include <QuarnCore/ObjectWrapper.hpp>

#include <memory>

namespace quarn {

/// A 4x4 float matrix held by the core ("quarn::fmtx4").
class QUARN_API mat4 final : public QuarnObject {
public:
  mat4(WrapperKey key, CoreHandle handle, bool owned = true) noexcept
      : QuarnObject(key, handle, owned) {}
};

} // namespace quarn
