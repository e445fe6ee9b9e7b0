// SPDX-License-Identifier: MIT
#include "FakeCoreTest.hpp"

#include "LibraryAccess.hpp"
#include "ObjectRegistry.hpp"

#include <QuarnCore/Matrix.hpp>
#include <QuarnCore/ObjectWrapper.hpp>
#include <QuarnCore/Timer.hpp>
#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>

#include <thread>
#include <vector>

using quarn::QuarnObject;
using quarn::detail::QuarnObjectRegistry;

namespace {

// Marks objects made by a test factory, so the test can tell which factory ran.
class Tagged : public QuarnObject {
public:
  // The base constructor takes a key, obtained here through LibraryAccess. The ownership flag goes
  // to the base, which acts on it, and is also copied so that a test can see what the registry
  // passed.
  Tagged(CoreHandle handle, bool owned, int tag)
      : QuarnObject(quarn::detail::LibraryAccess::key(), handle, owned), tag(tag), owned(owned) {}
  const int tag;
  const bool owned;
};

// The tag is captured by value, so the returned factory stays valid after this function has ended.
QuarnObjectRegistry::Factory taggedFactory(int tag) {
  return [tag](CoreHandle handle, bool owned) -> std::shared_ptr<QuarnObject> {
    return std::make_shared<Tagged>(handle, owned, tag);
  };
}

}  // namespace

namespace quarn::detail {
// Supplies registries separate from shared(). The new expression is written out because access
// granted to this struct would not extend to std::make_unique, which constructs from inside the
// standard library.
struct RegistryTesting {
  static std::unique_ptr<QuarnObjectRegistry> fresh() {
    return std::unique_ptr<QuarnObjectRegistry>(new QuarnObjectRegistry());
  }
};
}  // namespace quarn::detail

class ObjectRegistry : public FakeCoreTest {
protected:
  // The base set-up runs first, then the type name is scripted. The lambda reads the member at the
  // time of the call, so a test can change typeName between two wraps without installing a new
  // script.
  void SetUp() override {
    FakeCoreTest::SetUp();
    core.typeName = [this](CoreHandle) { return typeName; };
  }
  // Null stands for a core that reports no type name, and is what tests get unless they set one.
  const char* typeName = nullptr;
  QuarnObjectRegistry& registry = QuarnObjectRegistry::shared();
  // Tests that register types of their own do it here, leaving shared() as built.
  std::unique_ptr<QuarnObjectRegistry> own = quarn::detail::RegistryTesting::fresh();
};

TEST_F(ObjectRegistry, WrapRetainsOnceAndReleasesOnlyTheRetainedHandle) {
  // Makes retain answer with a different handle, h1 for h100. This shows which of the two is used
  // afterwards: the type lookup, the wrapper and the release must all use h1, and h100 must not be
  // released.
  core.retainReturnsNewHandle = true;
  auto wrapped = registry.wrap(fake::handle(100));
  EXPECT_EQ(wrapped->cppHandle(), fake::handle(1));
  wrapped.reset();
  EXPECT_EQ(core.calls(), (Calls{"quarn_handle_retain(h100)", "quarn_handle_type_name(h1)",
                                 "quarn_handle_release(h1)"}));
}

TEST_F(ObjectRegistry, FactoryIsChosenByTheExactTypeName) {
  own->registerType("test::Tagged", taggedFactory(1));
  // Besides the match, the rows try a name differing only in case, an unregistered name and no
  // name. Those three must still give a wrapper, just not a Tagged one.
  struct Case {
    const char* typeName;
    bool tagged;
  } const cases[] = {
      {"test::Tagged", true}, {"test::tagged", false}, {"test::Other", false}, {nullptr, false}};
  for (const auto& c : cases) {
    typeName = c.typeName;
    auto wrapped = own->wrap(fake::handle(5));
    auto tagged = std::dynamic_pointer_cast<Tagged>(wrapped);
    EXPECT_EQ(tagged != nullptr, c.tagged) << (c.typeName ? c.typeName : "null");
    if (tagged) {
      // The registry has already retained the handle, so the factory must be told that it owns it;
      // otherwise that reference would not be released.
      EXPECT_TRUE(tagged->owned);
      EXPECT_EQ(tagged->cppHandle(), fake::handle(5));
    }
  }
}

TEST_F(ObjectRegistry, LaterRegistrationReplacesTheEarlierOne) {
  own->registerType("test::Tagged", taggedFactory(1));
  own->registerType("test::Tagged", taggedFactory(2));
  typeName = "test::Tagged";
  EXPECT_EQ(std::dynamic_pointer_cast<Tagged>(own->wrap(fake::handle(5)))->tag, 2);
}

TEST_F(ObjectRegistry, SharedIsBuiltOnceUnderConcurrentFirstUse) {
  std::vector<QuarnObjectRegistry*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) {
    threads.emplace_back([&slot] { slot = &QuarnObjectRegistry::shared(); });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (auto* r : seen) {
    EXPECT_EQ(r, &registry);
  }
}

TEST_F(ObjectRegistry, BuiltInTypesGetTheirOwnWrapperClassesAndNothingElseIsRegistered) {
  // The count matches the five built-in rows below, so an additional registration fails here even
  // though no row names it.
  EXPECT_EQ(registry.size(), 5u);
  using Check = bool (*)(const std::shared_ptr<QuarnObject>&);
  struct Case {
    const char* typeName;
    // Captureless lambdas convert to this pointer type. The near-miss rows compare typeid rather
    // than cast, since a cast to QuarnObject would also succeed for the derived wrappers.
    Check isExpectedClass;
  } const cases[] = {
      {"quarn::fvec3",
       [](auto& o) { return std::dynamic_pointer_cast<quarn::vec3>(o) != nullptr; }},
      {"quarn::fvec4",
       [](auto& o) { return std::dynamic_pointer_cast<quarn::vec4>(o) != nullptr; }},
      {"quarn::fmtx4",
       [](auto& o) { return std::dynamic_pointer_cast<quarn::mat4>(o) != nullptr; }},
      {"quarn::Timer",
       [](auto& o) { return std::dynamic_pointer_cast<quarn::Timer>(o) != nullptr; }},
      {"quarn::varmap::VarMap",
       [](auto& o) { return std::dynamic_pointer_cast<quarn::VarMap>(o) != nullptr; }},
      {"quarn::FVEC3", [](auto& o) { return typeid(*o) == typeid(QuarnObject); }},
      {"quarn::varmap::varmap", [](auto& o) { return typeid(*o) == typeid(QuarnObject); }},
  };
  for (const auto& c : cases) {
    // Cleared in each round so that the expected calls cover one complete life of a wrapper, from
    // retain to release.
    core.clearCalls();
    typeName = c.typeName;
    auto wrapped = registry.wrap(fake::handle(9));
    EXPECT_TRUE(c.isExpectedClass(wrapped)) << c.typeName;
    EXPECT_EQ(wrapped->cppHandle(), fake::handle(9));
    wrapped.reset();
    // The factory made no core call; the wrapper owned the reference the registry took.
    EXPECT_EQ(core.calls(), (Calls{"quarn_handle_retain(h9)", "quarn_handle_type_name(h9)",
                                   "quarn_handle_release(h9)"}))
        << c.typeName;
  }
}
