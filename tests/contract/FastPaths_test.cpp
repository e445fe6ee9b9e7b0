// SPDX-License-Identifier: MIT
// The core's optional fast paths: with any subset of them, every read and store gives what
// the required path gives, each path taken where the core has it and only there.

#include "FakeCoreTest.hpp"
#include "OptionalCore.hpp"

#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>

#include <gmock/gmock.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using quarn::VarMap;
using quarn::detail::OptionalCore;
using quarn::detail::optionalCore;
using Rules = fake::FakeCore::DecodeRules;

namespace {

constexpr OptionalCore kNone{nullptr, nullptr, nullptr, nullptr};

// The fake's fast paths whose bits are set: int, float, double read, set.
OptionalCore subset(unsigned bits) {
  return {(bits & 1u) != 0 ? &fake::varmapTryGetInt : nullptr,
          (bits & 2u) != 0 ? &fake::varmapTryGetFloat : nullptr,
          (bits & 4u) != 0 ? &fake::varmapTryGetDouble : nullptr,
          (bits & 8u) != 0 ? &fake::varmapSetTaking : nullptr};
}

template <class T>
std::string describe(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "none";
}

std::string name(CoreHandle h) { return "h" + std::to_string(reinterpret_cast<std::uintptr_t>(h)); }

}  // namespace

class FastPathsContract : public FakeCoreTest {
protected:
  void SetUp() override {
    FakeCoreTest::SetUp();
    core.typeName = [](CoreHandle h) -> const char* {
      return h == fake::handle(vec3Handle) ? "quarn::fvec3" : nullptr;
    };
    map = VarMap::create();  // h1
  }
  void TearDown() override {
    optionalCore = saved_;
    map.reset();
    for (CoreHandle made : values) quarn_handle_release(made);
    FakeCoreTest::TearDown();
  }

  // getAs<T> of "k" with the fast paths `with`, and what it gives with none.
  template <class T>
  void expectAsRequired(const OptionalCore& with, const char* fastPath, bool present) {
    SCOPED_TRACE(fastPath);
    optionalCore = kNone;
    const std::string required = describe(map->getAs<T>("k"));
    optionalCore = with;
    core.clearCalls();
    EXPECT_EQ(describe(map->getAs<T>("k")), required);
    if (present) {
      EXPECT_EQ(core.calls(), Calls{std::string(fastPath) + "(h1, \"k\", 1)"});
    } else {
      EXPECT_EQ(core.count(fastPath), 0u);
    }
  }

  static constexpr std::uintptr_t vec3Handle = 900;
  std::shared_ptr<VarMap> map;
  std::vector<CoreHandle> values;  // the references the test holds on what it encoded

private:
  const OptionalCore saved_ = optionalCore;
};

// A core may have any of them: each read and store takes its fast path exactly where the core
// has it, and gives what the required path gives, whatever the decoders accept.
TEST_F(FastPathsContract, EverySubsetGivesWhatTheRequiredPathGivesUnderEveryDecodingRuleSet) {
  struct Stored {
    const char* name;
    std::function<CoreHandle()> make;
  };
  const Stored stored[] = {
      {"nothing", [] { return nullptr; }},
      {"int", [] { return quarn_encode_int(-7); }},
      {"float", [] { return quarn_encode_float(1.5f); }},
      {"double", [] { return quarn_encode_double(2.25); }},
      {"string", [] { return quarn_encode_string("text"); }},
      {"vec3", [] { return fake::handle(vec3Handle); }},
  };
  const Rules ruleSets[] = {Rules::ours, Rules::exact, Rules::onlyDoublesWiden,
                            Rules::stringsForEverything};
  auto const vec = quarn::vec3::create(1, 2, 3);
  for (unsigned bits = 0; bits < 16; ++bits) {
    SCOPED_TRACE("fast paths " + std::to_string(bits));
    const OptionalCore with = subset(bits);
    for (Rules rules : ruleSets) {
      core.decodeBy(rules);
      for (const Stored& s : stored) {
        SCOPED_TRACE(s.name);
        CoreHandle const value = s.make();
        if (value != nullptr) values.push_back(value);
        core.varmapGet = [&](CoreHandle, const char*) {
          return value != nullptr ? core.retained(value, "get") : nullptr;
        };
        core.varmapValue = [&](CoreHandle, const char*) { return value; };
        expectAsRequired<std::int64_t>(with, "quarn_varmap_try_get_int", (bits & 1u) != 0);
        expectAsRequired<long long>(with, "quarn_varmap_try_get_int", (bits & 1u) != 0);
        expectAsRequired<float>(with, "quarn_varmap_try_get_float", (bits & 2u) != 0);
        expectAsRequired<double>(with, "quarn_varmap_try_get_double", (bits & 4u) != 0);
      }
    }

    // Stores: the map is given the encoder's reference, or one of its own for an object
    // (whose wrapper keeps its reference); the binding holds none but the wrapper's after.
    optionalCore = with;
    const bool taking = (bits & 8u) != 0;
    core.clearCalls();
    map->set("k", std::int64_t{7});
    const Calls sets = core.callsTo(taking ? "quarn_varmap_set_taking(" : "quarn_varmap_set(");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(core.count("quarn_get_last_error"), taking ? 0u : 2u);
    EXPECT_EQ(core.count("quarn_varmap_set") + core.count("quarn_varmap_set_taking"), 1u);
    // The stored handle, the set's last argument.
    const std::string last = sets[0].substr(sets[0].rfind(", h") + 3);
    EXPECT_EQ(core.references(fake::handle(std::stoul(last))), 0) << sets[0];
    CoreHandle const handle = vec->cppHandle();
    core.clearCalls();
    map->set("k", vec);
    if (taking) {
      EXPECT_EQ(core.calls(),
                (Calls{"quarn_handle_retain(" + name(handle) + ")",
                       "quarn_varmap_set_taking(h1, \"k\", 1, " + name(handle) + ")"}));
    }
    EXPECT_EQ(core.references(handle), 1) << "the wrapper's alone";
  }
}

// A set that takes the reference over and fails leaves it the binding's, which gives it back;
// out of memory is std::bad_alloc, as on the required path, and a refused null key no error.
TEST_F(FastPathsContract, AFailedSetThatTakesTheReferenceOverGivesItBack) {
  optionalCore = subset(8);
  auto const vec = quarn::vec3::create(1, 2, 3);
  struct Case {
    const char* name;
    quarn_status status;
    const char* key;
    bool throws;
  };
  const Case cases[] = {
      {"out of memory", QUARN_STATUS_OUT_OF_MEMORY, "k", true},
      {"null key", QUARN_STATUS_OK, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core.setTakingStatus = c.status;
    for (bool object : {false, true}) {
      SCOPED_TRACE(object ? "object" : "encoded");
      core.clearCalls();
      auto const store = [&] {
        if (object) {
          map->set(c.key, vec);
        } else {
          map->set(c.key, 2.5);
        }
      };
      if (c.throws) {
        EXPECT_THROW(store(), std::bad_alloc);
      } else {
        EXPECT_NO_THROW(store());
      }
      const Calls sets = core.callsTo("quarn_varmap_set_taking(");
      ASSERT_EQ(sets.size(), 1u);
      const std::string last = sets[0].substr(sets[0].rfind(", h") + 3);
      EXPECT_EQ(core.references(fake::handle(std::stoul(last))), object ? 1 : 0) << sets[0];
    }
  }
}

// A read gets the key's bytes up to its first NUL and their count, whichever way the key was
// given; the null key stays null (the core refuses it), and the empty view is a text.
TEST_F(FastPathsContract, AReadGetsTheKeysBytesUpToTheFirstNul) {
  optionalCore = subset(1);
  const std::string owned("k\0x", 3);
  struct Case {
    const char* name;
    quarn::Key key;
    std::string call;
  };
  const Case cases[] = {
      {"const char*", "key", R"(quarn_varmap_try_get_int(h1, "key", 3))"},
      {"std::string with a NUL", owned, R"(quarn_varmap_try_get_int(h1, "k", 1))"},
      {"std::string_view with a NUL", std::string_view(owned),
       R"(quarn_varmap_try_get_int(h1, "k", 1))"},
      {"empty std::string_view", std::string_view(), R"(quarn_varmap_try_get_int(h1, "", 0))"},
      {"null", nullptr, "quarn_varmap_try_get_int(h1, null, 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core.clearCalls();
    EXPECT_EQ(map->getAs<std::int64_t>(c.key), std::nullopt);
    EXPECT_EQ(core.calls(), Calls{c.call});
  }
}
