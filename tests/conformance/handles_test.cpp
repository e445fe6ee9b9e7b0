// SPDX-License-Identifier: MIT
// References, retain and release, type names, use counts and bad handles.
#include "Cases.hpp"
#include "Kit.hpp"

#include <string>

namespace {

using kit::KindCase;
using kit::MisuseCase;

// Follows the reference count of core objects from creation through retain, storing in a map and
// reading back, down to the last release, and checks what bad handles do. The object kinds and the
// misuse calls come from tables in kit, so most loops here cover a new kind or function once it
// has a row there. Each test releases every reference it obtains, since the counts it compares
// would otherwise be off.
class C1_References : public kit::Balanced {};

TEST_F(C1_References, EveryMadeObjectComesWithOneReferenceThatItsReleaseGivesBack) {
  for (const KindCase& kind : kit::kKinds) {
    SCOPED_TRACE(kind.type_name);
    // Taken anew for each kind, so an object left behind is reported under the kind that caused
    // it.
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
    // Copied into a string because it is compared after the first handle has been released, when
    // the returned pointer need not be valid.
    const std::string name = quarn_handle_type_name(handle);
    CoreHandle again = quarn_handle_retain(handle);  // need not equal `handle`
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(quarn_handle_use_count(again), 2);
    // Only `again` may be used from here on, even if both handles happen to be equal.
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
    quarn_handle_release(handle);
  }
  EXPECT_EQ(quarn_handle_type_name(nullptr), nullptr);
}

class C15_UseCount : public kit::Balanced {};

TEST_F(C15_UseCount, CountsEveryReferenceHandedOutAndComesBackWhenTheyGo) {
  CoreHandle value = quarn_fvec3_create(1, 2, 3);
  CoreHandle map = quarn_varmap_create();
  quarn_varmap_set(map, "k", value);
  // How many references the map keeps is left open, so the later checks are relative: if this is
  // 2, the read makes it 3, the retain 4, and the two releases bring it back to 2.
  const int32_t stored = quarn_handle_use_count(value);
  EXPECT_GE(stored, 2);  // ours, and whatever the map keeps
  CoreHandle got = quarn_varmap_get(map, "k");
  EXPECT_EQ(quarn_handle_use_count(value), stored + 1);
  CoreHandle retained = quarn_handle_retain(got);
  EXPECT_EQ(quarn_handle_use_count(value), stored + 2);
  quarn_handle_release(retained);
  quarn_handle_release(got);
  EXPECT_EQ(quarn_handle_use_count(value), stored);
  quarn_varmap_remove(map, "k");
  // Exact again, because whatever the map kept must be gone after the removal.
  EXPECT_EQ(quarn_handle_use_count(value), 1);
  EXPECT_EQ(quarn_handle_use_count(nullptr), 0);
  quarn_handle_release(map);
  quarn_handle_release(value);
}

class C5_BadHandles : public kit::Balanced {};

TEST_F(C5_BadHandles, NullOrWrongKindGiveANeutralResultAndSetTheLastError) {
  for (const MisuseCase& misuse : kit::kAnyKind) {
    SCOPED_TRACE(misuse.function);
    // Starts as false, so a call that never runs cannot pass as neutral.
    bool neutral = false;
    // These functions accept every kind of object, which leaves null as the only bad handle to
    // try.
    EXPECT_TRUE(kit::setsLastError([&] { neutral = misuse.call(nullptr); }));
    EXPECT_TRUE(neutral);
  }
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

}  // namespace
