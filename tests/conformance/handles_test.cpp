// SPDX-License-Identifier: MIT
// References, retain and release, type names, use counts and bad handles.
#include "Cases.hpp"
#include "Kit.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using kit::KindCase;
using kit::MisuseCase;

// Follows references through the core's C calls: objects are made, retained, stored in a map,
// fetched and released, and the use count is read between the steps. The tables kKinds, kAnyKind,
// kOneKind and kMixed drive most of the loops, so a new kind or function is covered by adding a
// row. A made, retained or fetched handle is a reference the test itself must release. Bad handles
// are passed through the same tables, with the count read afterwards to show that a refused call
// left it alone.
class C1_References : public kit::Balanced {};

TEST_F(C1_References, EveryMadeObjectComesWithOneReferenceThatItsReleaseGivesBack) {
  for (const KindCase& kind : kit::kKinds) {
    SCOPED_TRACE(kind.type_name);
    // The baseline is taken before the object is made, so both checks below measure a difference
    // and don't depend on what else is alive.
    const auto before = kit::liveObjects();
    CoreHandle handle = kind.make();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(quarn_handle_use_count(handle), 1);
    kit::expectLiveObjects(before, 1);
    quarn_handle_release(handle);
    kit::expectLiveObjects(before);
  }
}

class C12_Retain : public kit::Balanced {};

TEST_F(C12_Retain, GivesAnotherReferenceThatKeepsTheObjectAliveAlone) {
  for (const KindCase& kind : kit::kKinds) {
    SCOPED_TRACE(kind.type_name);
    CoreHandle handle = kind.make();
    // Copied into a string because it is compared after `handle` has been released.
    const std::string name = quarn_handle_type_name(handle);
    CoreHandle again = quarn_handle_retain(handle);  // need not equal `handle`
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(quarn_handle_use_count(again), 2);
    // The first reference goes and the second stays, so the count falls from 2 to 1 and what
    // follows rests on `again` alone.
    quarn_handle_release(handle);
    EXPECT_EQ(quarn_handle_use_count(again), 1);
    EXPECT_EQ(quarn_handle_type_name(again), name);
    quarn_handle_release(again);
  }
}

TEST(C14_TypeNames, NameTheWrapperKindsAndNothingForNull) {
  for (const KindCase& kind : kit::kKinds) {
    SCOPED_TRACE(kind.type_name);
    CoreHandle handle = kind.make();
    const char* name = quarn_handle_type_name(handle);
    ASSERT_NE(name, nullptr);
    if (kind.named_by_contract) {
      EXPECT_STREQ(name, kind.type_name);
    } else {
      // No other kind may pass for one the binding wraps by its name.
      for (const KindCase& wrapper : kit::kKinds) {
        if (wrapper.named_by_contract) {
          EXPECT_STRNE(name, wrapper.type_name);
        }
      }
    }
    // Valid while the object lives, whatever else is named meanwhile, here or elsewhere.
    const std::string first = name;
    // Makes and names an object of every kind while `name` is still held. A name written to a
    // buffer that calls share, per thread or for the process, would be overwritten here.
    for (const KindCase& other : kit::kKinds) {
      CoreHandle made = other.make();
      EXPECT_NE(quarn_handle_type_name(made), nullptr);
      // Joined at once, so `made` is still held when the other thread names it.
      std::thread([&] { EXPECT_NE(quarn_handle_type_name(made), nullptr); }).join();
      quarn_handle_release(made);
    }
    // Compares the characters behind the old pointer with the copy, so it must come before the
    // release.
    EXPECT_EQ(name, first);
    quarn_handle_release(handle);
  }
  EXPECT_EQ(quarn_handle_type_name(nullptr), nullptr);
}

class C15_UseCount : public kit::Balanced {};

TEST_F(C15_UseCount, CountsEveryReferenceHandedOutAndComesBackWhenTheyGo) {
  CoreHandle value = quarn_fvec3_create(1, 2, 3);
  CoreHandle map = quarn_varmap_create();
  quarn_varmap_set(map, "k", value);
  // Read, not assumed, because the map may keep more than one reference. If it keeps one, the
  // counts run 2 stored, 3 after the get, 4 after the retain, 2 after both releases and 1 after
  // the remove.
  const int32_t stored = quarn_handle_use_count(value);
  EXPECT_GE(stored, 2);  // ours, and whatever the map keeps
  CoreHandle got = quarn_varmap_get(map, "k");
  // Counting through `value` shows that `got` refers to the same object and not to a copy.
  EXPECT_EQ(quarn_handle_use_count(value), stored + 1);
  CoreHandle retained = quarn_handle_retain(got);
  EXPECT_EQ(quarn_handle_use_count(value), stored + 2);
  quarn_handle_release(retained);
  quarn_handle_release(got);
  EXPECT_EQ(quarn_handle_use_count(value), stored);
  quarn_varmap_remove(map, "k");
  // The map is still alive here, so the remove itself must have dropped what the map kept.
  EXPECT_EQ(quarn_handle_use_count(value), 1);
  EXPECT_EQ(quarn_handle_use_count(nullptr), 0);
  quarn_handle_release(map);
  quarn_handle_release(value);
}

TEST_F(C15_UseCount, CountsTheReferencesToEveryKind) {
  // One map serves every kind: each pass removes "k" again before the next object is stored.
  CoreHandle map = quarn_varmap_create();
  for (const KindCase& kind : kit::kKinds) {
    SCOPED_TRACE(kind.type_name);
    CoreHandle object = kind.make();
    CoreHandle again = quarn_handle_retain(object);
    EXPECT_EQ(quarn_handle_use_count(object), 2);
    quarn_varmap_set(map, "k", object);
    const int32_t stored = quarn_handle_use_count(object);
    EXPECT_GE(stored, 3);
    CoreHandle got = quarn_varmap_get(map, "k");
    EXPECT_EQ(quarn_handle_use_count(object), stored + 1);
    for (CoreHandle h : {got, again}) quarn_handle_release(h);
    quarn_varmap_remove(map, "k");
    EXPECT_EQ(quarn_handle_use_count(object), 1);
    quarn_handle_release(object);
  }
  quarn_handle_release(map);
}

class C5_BadHandles : public kit::Balanced {};

TEST_F(C5_BadHandles, NullOrWrongKindGiveANeutralResultAndSetTheLastError) {
  for (const MisuseCase& misuse : kit::kAnyKind) {
    SCOPED_TRACE(misuse.function);
    // Starts false, so the check also fails if the call never runs.
    bool neutral = false;
    EXPECT_TRUE(kit::setsLastError([&] { neutral = misuse.call(nullptr); }));
    EXPECT_TRUE(neutral);
  }
  // An encoded int is none of the kinds listed in kindTaken, so it is wrong for every function of
  // kOneKind.
  CoreHandle wrong_kind = quarn_encode_int(1);
  for (const MisuseCase& misuse : kit::kOneKind) {
    SCOPED_TRACE(misuse.function);
    for (CoreHandle bad : {CoreHandle{nullptr}, wrong_kind}) {
      SCOPED_TRACE(bad == nullptr ? "null handle" : "handle of another kind");
      bool neutral = false;
      EXPECT_TRUE(kit::setsLastError([&] { neutral = misuse.call(bad); }));
      EXPECT_TRUE(neutral);
    }
  }
  // No call, failing or not, took a reference or gave the caller's back.
  EXPECT_EQ(quarn_handle_use_count(wrong_kind), 1);
  quarn_handle_release(wrong_kind);
}

// The kind each function of kOneKind takes, by the prefix of its name.
const char* kindTaken(const std::string& function) {
  static const std::pair<const char*, const char*> kPrefixes[] = {
      {"quarn_varmap_", "quarn::varmap::VarMap"}, {"quarn_swiftcallback_", "quarn::SwiftCallback"},
      {"quarn_timer_", "quarn::Timer"},           {"quarn_fvec3_", "quarn::fvec3"},
      {"quarn_fvec4_", "quarn::fvec4"},           {"quarn_fmtx4_", "quarn::fmtx4"},
  };
  // rfind from position 0 matches only at the start: "quarn_fvec3_get_x" gives "quarn::fvec3". No
  // prefix begins another, so their order doesn't matter.
  for (const auto& [prefix, kind] : kPrefixes)
    if (function.rfind(prefix, 0) == 0) return kind;
  // The caller asserts on this, so a function with a new prefix in kOneKind needs an entry above.
  return nullptr;
}

TEST_F(C5_BadHandles, EveryOtherKindIsRefusedByAFunctionOfOneKind) {
  for (const KindCase& kind : kit::kKinds) {
    CoreHandle other = kind.make();
    for (const MisuseCase& misuse : kit::kOneKind) {
      const char* taken = kindTaken(misuse.function);
      ASSERT_NE(taken, nullptr) << misuse.function;
      // The kind the function takes would make a valid call, so it is skipped.
      if (std::strcmp(taken, kind.type_name) == 0) continue;
      SCOPED_TRACE(std::string(misuse.function) + " given a " + kind.type_name);
      bool neutral = false;
      EXPECT_TRUE(kit::setsLastError([&] { neutral = misuse.call(other); }));
      EXPECT_TRUE(neutral);
    }
    // The same object went to all the refused calls, so one count covers them together.
    EXPECT_EQ(quarn_handle_use_count(other), 1) << kind.type_name;
    quarn_handle_release(other);
  }
}

// A function of two operands given one good operand and one bad, either way round.
struct MixedCase {
  const char* what;
  const char* good;                               // the good operand's kind
  const char* bad_takes;                          // the kind the other operand must be
  bool (*call)(CoreHandle good, CoreHandle bad);  // true: the result is neutral
};

// Each function appears twice, with the bad operand second and then first. For the transform the
// kinds swap too: a good matrix needs a bad vector, and a good vector a bad matrix.
const MixedCase kMixed[] = {
    {"quarn_fvec4_dot(good, bad)", "quarn::fvec4", "quarn::fvec4",
     [](CoreHandle v, CoreHandle bad) { return quarn_fvec4_dot(v, bad) == 0.0f; }},
    {"quarn_fvec4_dot(bad, good)", "quarn::fvec4", "quarn::fvec4",
     [](CoreHandle v, CoreHandle bad) { return quarn_fvec4_dot(bad, v) == 0.0f; }},
    {"quarn_fmtx4_multiply(good, bad)", "quarn::fmtx4", "quarn::fmtx4",
     [](CoreHandle m, CoreHandle bad) { return quarn_fmtx4_multiply(m, bad) == nullptr; }},
    {"quarn_fmtx4_multiply(bad, good)", "quarn::fmtx4", "quarn::fmtx4",
     [](CoreHandle m, CoreHandle bad) { return quarn_fmtx4_multiply(bad, m) == nullptr; }},
    {"quarn_fmtx4_transform_vec4(good, bad)", "quarn::fmtx4", "quarn::fvec4",
     [](CoreHandle m, CoreHandle bad) { return quarn_fmtx4_transform_vec4(m, bad) == nullptr; }},
    {"quarn_fmtx4_transform_vec4(bad, good)", "quarn::fvec4", "quarn::fmtx4",
     [](CoreHandle v, CoreHandle bad) { return quarn_fmtx4_transform_vec4(bad, v) == nullptr; }},
};

const KindCase& kindNamed(const char* name) {
  for (const KindCase& kind : kit::kKinds)
    if (std::strcmp(kind.type_name, name) == 0) return kind;
  // There is no kind to return a reference to, so a name in kMixed that kKinds lacks ends the
  // process.
  std::abort();
}

TEST_F(C5_BadHandles, OneBadOperandOfTwoIsRefusedEitherWayRound) {
  for (const MixedCase& mixed : kMixed) {
    CoreHandle good = kindNamed(mixed.good).make();
    for (const KindCase& kind : kit::kKinds) {
      if (std::strcmp(kind.type_name, mixed.bad_takes) == 0) continue;
      // Null is tried again beside each wrong kind. The made object belongs to this loop, which
      // releases it below.
      for (CoreHandle bad : {CoreHandle{nullptr}, kind.make()}) {
        SCOPED_TRACE(std::string(mixed.what) + ", bad: " + (bad ? kind.type_name : "null"));
        bool neutral = false;
        EXPECT_TRUE(kit::setsLastError([&] { neutral = mixed.call(good, bad); }));
        EXPECT_TRUE(neutral);
        if (bad != nullptr) {
          EXPECT_EQ(quarn_handle_use_count(bad), 1);
          quarn_handle_release(bad);
        }
      }
    }
    EXPECT_EQ(quarn_handle_use_count(good), 1);
    quarn_handle_release(good);
  }
}

class C4_ThreadsCounts : public kit::Balanced {};

// Retains and releases of one object, directly and through a map, from eight threads that
// start together, in rounds: no reference is lost or made up, and the object stays whole.
// The test holds many references, so that a core losing some fails a round's count before
// it could free the object.
TEST_F(C4_ThreadsCounts, ConcurrentRetainsReleasesGetsAndSetsOfOneObjectCountExactly) {
  CoreHandle value = quarn_fvec3_create(1, 2, 3);
  CoreHandle map = quarn_varmap_create();
  quarn_varmap_set(map, "k", value);
  // Above the 8 * 10000 = 80000 direct retains of one phase.
  constexpr int kHeld = 100000;
  std::vector<CoreHandle> held;
  for (int i = 0; i < kHeld; ++i) held.push_back(quarn_handle_retain(value));
  // Our reference, the held ones and the map's: 100002 if the map keeps one.
  const int32_t expected = quarn_handle_use_count(value);
  constexpr int kThreads = 8;
  constexpr int kPhases = 40;
  // Per thread and phase: longer than a time slice, so that a thread is preempted between a
  // read and a store even where only one processor is free; fewer retains than the test holds.
  constexpr int kRounds = 10000;
  std::atomic<bool> wrong{false};
  for (int phase = 0; phase < kPhases; ++phase) {
    // A new gate for each phase. The threads use it by reference, so they must be joined before it
    // goes out of scope.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // A key for each thread keeps the sets and removes apart. "k" itself is only read, so a
        // get finds the object throughout.
        const std::string own = "own" + std::to_string(t);
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
          CoreHandle retained = quarn_handle_retain(value);
          if (i % 4 == 0) {
            CoreHandle got = quarn_varmap_get(map, "k");
            if (quarn_fvec3_get_z(got) != 3.0f) wrong = true;
            // Runs only inside the i % 4 branch, which every multiple of 32 reaches: 313 times per
            // thread and phase. The remove undoes the set, as the exact count after the phase
            // requires.
            if (i % 32 == 0) {
              quarn_varmap_set(map, own.c_str(), got);
              quarn_varmap_remove(map, own.c_str());
            }
            quarn_handle_release(got);
          }
          quarn_handle_release(retained);
        }
      });
    }
    go = true;
    // The count is exact only once no thread still holds a reference of its own.
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(quarn_handle_use_count(value), expected) << "after round " << phase;
  }
  EXPECT_FALSE(wrong);
  for (CoreHandle h : held) quarn_handle_release(h);
  // "k" was never removed, so the map's own end must give back its reference before the count can
  // be 1.
  quarn_handle_release(map);
  EXPECT_EQ(quarn_handle_use_count(value), 1);
  quarn_handle_release(value);
}

}  // namespace
