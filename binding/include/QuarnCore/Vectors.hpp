#pragma once

#include <QuarnCore/ObjectWrapper.hpp>

#include <memory>

namespace quarn {

/// A vector of three floats held by the core ("quarn::fvec3").
class QUARN_API vec3 final : public QuarnObject {
public:
  vec3(WrapperKey key, CoreHandle handle, bool owned = true) noexcept
      : QuarnObject(key, handle, owned) {}
};

/// A vector of four floats held by the core ("quarn::fvec4").
class QUARN_API vec4 final : public QuarnObject {
public:
  vec4(WrapperKey key, CoreHandle handle, bool owned = true) noexcept
      : QuarnObject(key, handle, owned) {}
};

} // namespace quarn
