// SPDX-License-Identifier: MIT
#pragma once

// Floors: what the types the binding must produce cost on their own, measured apart from
// any binding operation, to show how far below a goal a binding operation can get.

#include "Pairs.hpp"

#include <QuarnCore/ObjectWrapper.hpp>

#include <any>
#include <cstdint>
#include <functional>
#include <memory>

namespace bench {

// A shared_ptr<QuarnObject> copied and dropped: two atomic count updates, no allocation.
struct SharedPtrCopyFloor {
  std::shared_ptr<quarn::QuarnObject> object =
      quarn::QuarnObject::create(quarn_fvec3_create(1, 2, 3));
  void step() {
    std::shared_ptr<quarn::QuarnObject> copy = object;
    benchmark::DoNotOptimize(copy);
  }
};

// The same copy held in an Any: libstdc++ keeps only values of pointer size inside the
// Any, so the 16-byte shared_ptr costs a heap block on top of the copy.
struct AnyOfSharedPtrFloor {
  std::shared_ptr<quarn::QuarnObject> object =
      quarn::QuarnObject::create(quarn_fvec3_create(1, 2, 3));
  void step() {
    quarn::Any value = object;
    benchmark::DoNotOptimize(value);
  }
};

// The least any get can do that returns what the binding must return: the raw get, a wrapper
// owning the handle (made by the library's own allocator, as every wrapper is), and that
// wrapper as an Any. The two steps separately show what each adds to the raw get.
struct GetAsWrapperFloor : RawMap {
  void step() {
    std::shared_ptr<quarn::QuarnObject> value =
        quarn::QuarnObject::create(quarn_varmap_get(map, kKey));
    benchmark::DoNotOptimize(value);
  }
};

struct GetAsAnyFloor : RawMap {
  void step() {
    quarn::Any value = quarn::QuarnObject::create(quarn_varmap_get(map, kKey));
    benchmark::DoNotOptimize(value);
  }
};

// A wrapper that owns nothing, made and dropped: the library's allocator and the wrapper's
// construction and destruction, no core call.
struct PooledWrapperFloor {
  void step() {
    std::shared_ptr<quarn::QuarnObject> object = quarn::QuarnObject::create(nullptr, false);
    benchmark::DoNotOptimize(object.get());
  }
};

// A plain make_shared of an object of a wrapper's shape (vtable, handle, flag): the
// allocation the wrapper would cost without the library's allocator.
struct PlainWrapperShape {
  virtual ~PlainWrapperShape() = default;
  CoreHandle handle = nullptr;
  bool owned = true;
};

struct MakeSharedFloor {
  void step() {
    auto object = std::make_shared<PlainWrapperShape>();
    benchmark::DoNotOptimize(object.get());
  }
};

// The layers every typed callable is run through on each invocation: an Any made from the
// decoded int, a std::function<void(Any)> call, the adapter's any_cast and the Any's
// destruction; against the typed callable called through a std::function of its own type.
// The difference is what a typed path in the callback classes could save.
struct CallableThroughAnyFloor {
  std::function<void(quarn::Any)> closure = [](quarn::Any&& value) {
    if (auto* typed = std::any_cast<std::int64_t>(&value)) benchmark::DoNotOptimize(*typed);
  };
  std::int32_t decoded = 42;
  void step() {
    benchmark::DoNotOptimize(decoded);
    closure(quarn::Any(std::int64_t{decoded}));
  }
};

struct CallableTypedFloor {
  std::function<void(std::int64_t)> closure = [](std::int64_t value) {
    benchmark::DoNotOptimize(value);
  };
  std::int32_t decoded = 42;
  void step() {
    benchmark::DoNotOptimize(decoded);
    closure(std::int64_t{decoded});
  }
};

}  // namespace bench
