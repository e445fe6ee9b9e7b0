// SPDX-License-Identifier: MIT
#include "FakeCoreTest.hpp"

#include <QuarnCore/SwiftCallback.hpp>
#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>

#include "LibraryAccess.hpp"

#include <gmock/gmock.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

using namespace std::string_literals;
using quarn::Any;
using quarn::QuarnObject;
using quarn::VarMap;

// Checked while the test compiles, so an iterator change that drops an operation or associated
// type of the concept stops the build. The range-for test below would not catch that, since a loop
// needs no more than `!=`, `++` and `*`.
static_assert(std::input_iterator<VarMap::iterator>);

namespace {

// Handles are small numbers; the scripted decoders read them as the values below.
constexpr std::uintptr_t intHandle = 101, floatHandle = 102, doubleHandle = 103, stringHandle = 104,
                         objectHandle = 105;

// Undoes fake::handle: the handle made from 101 gives 101 back, which lets the scripted decoders
// compare a handle with the constants above and lets tests print it as "h105".
std::uintptr_t numberOf(CoreHandle h) { return reinterpret_cast<std::uintptr_t>(h); }

}  // namespace

// Gives each test a fresh map on the scripted fake core. A test replaces some of the core's hooks,
// drives the map, then compares the recorded calls, as text, with the expected list. Handles are
// numbered in creation order, so the map is h1 and the next object made is h2; expected lists
// depend on that, and an extra object created in SetUp would shift them all.
class VarMapContract : public FakeCoreTest {
protected:
  // The base set-up runs first because creating the map already calls the core. Clearing the calls
  // comes last, so that the creation does not appear in the lists the tests compare.
  void SetUp() override {
    FakeCoreTest::SetUp();
    map = VarMap::create();  // h1
    // Ids count up from 1 in the order callables are stored. Tests that fire a callable by number
    // (1, 2, 3) rely on this, and so does fireLast, which takes the latest id from the same
    // counter.
    core.callbackId = [this](CoreHandle) { return ++issued; };
    core.clearCalls();
  }

  // Each of the five handles above decodes as its kind only, as the core would.
  void decodeByKind() {
    // The value is written even when the answer is no, so a reader that ignored the answer would
    // show up as a stray 7. Handle 105 is refused by all four decoders, which is what leaves it to
    // be read as an object.
    core.decodeInt = [](CoreHandle h, std::int32_t* out) {
      *out = 7;
      return quarn_bool(numberOf(h) == intHandle);
    };
    core.decodeFloat = [](CoreHandle h, float* out) {
      *out = 1.5f;
      return quarn_bool(numberOf(h) == floatHandle);
    };
    core.decodeDouble = [](CoreHandle h, double* out) {
      *out = 2.25;
      return quarn_bool(numberOf(h) == doubleHandle);
    };
    // A string has no separate answer flag: a null pointer is the refusal. The literal has static
    // storage, so the returned pointer stays valid after the hook ends.
    core.decodeString = [](CoreHandle h) { return numberOf(h) == stringHandle ? "text" : nullptr; };
  }

  // Fires the one-argument entry point for the callback stored most recently, as the core
  // does when it runs a stored callable.
  void fireLast(std::uintptr_t argument) { core.invoker1(issued, fake::handle(argument)); }

  // Ends the capture as well as returning the text, so each call needs its own CaptureStdout
  // before it.
  std::string captured() { return testing::internal::GetCapturedStdout(); }

  // Tests may reset or replace it. With no other owner, dropping it releases h1 and adds that call
  // to the record.
  std::shared_ptr<VarMap> map;
  std::uint64_t issued = 0;  // the last callback id the fake issued
};

// The test holds the sole reference to the wrapper, so the reset destroys it at once. The list
// holds one release and nothing else: creation adopts the handle without retaining it.
TEST_F(VarMapContract, CreateOwnsTheNewMapHandle) {
  EXPECT_EQ(map->cppHandle(), fake::handle(1));
  map.reset();
  EXPECT_EQ(core.calls(), Calls{"quarn_handle_release(h1)"});
}

TEST_F(VarMapContract, GetGivesEmptyOrAPlainObjectAdoptingTheReturnedHandle) {
  // Present keys get a new number per read, 20 and then 21, so the releases at the end can be
  // matched to the wrapper each read produced.
  std::uintptr_t next = 20;
  core.varmapGet = [&](CoreHandle, const char* key) {
    return std::string(key) == "absent" ? nullptr : fake::handle(next++);
  };
  // A null handle from the core becomes an Any without a value. There is nothing to give back,
  // which is why the final list has no release for this read.
  EXPECT_FALSE(map->get("absent").has_value());

  // The stored value came from a vec3; reading it back still gives the base class.
  Any first = map->get("vec");
  // The subscript result is converted to Any here, and that conversion is the read; it must make
  // the same core call as get().
  Any second = (*map)["vec"];
  auto a = std::any_cast<std::shared_ptr<QuarnObject>>(first);
  auto b = std::any_cast<std::shared_ptr<QuarnObject>>(second);
  // typeid reports the dynamic type when given a reference to a polymorphic object, so a vec3
  // behind the base pointer would be noticed.
  const QuarnObject& read = *a;
  EXPECT_EQ(typeid(read), typeid(QuarnObject));
  // Two reads of one key give two wrappers: nothing is cached between them, and each has its own
  // handle to release.
  EXPECT_NE(a, b);
  EXPECT_EQ(a->cppHandle(), fake::handle(20));
  EXPECT_EQ(b->cppHandle(), fake::handle(21));
  // Each wrapper has two owners, the Any and the shared_ptr cast from it. Clearing the Anys
  // releases nothing yet; a.reset() then releases h20 and b.reset() h21, which fixes the order
  // expected below.
  first.reset();
  second.reset();
  a.reset();
  b.reset();
  EXPECT_EQ(core.calls(),
            (Calls{"quarn_varmap_get(h1, \"absent\")", "quarn_varmap_get(h1, \"vec\")",
                   "quarn_varmap_get(h1, \"vec\")", "quarn_handle_release(h20)",
                   "quarn_handle_release(h21)"}));  // no retain: the returned reference is used
}

// Every operation taking a key, with every spelling of a key: the core sees the text up to
// the first NUL, NUL-terminated.
TEST_F(VarMapContract, EveryKeyReachesTheCoreCutAtItsFirstNul) {
  const std::string longKey(100, 'k');
  // A spelling is handed both forms of an operation, by view and by pointer, and calls the one
  // that matches how it gives the key. That way each operation is tried through both of its
  // overloads.
  struct Spelling {
    const char* name;
    std::function<void(const std::function<void(std::string_view)>&,
                       const std::function<void(const char*)>&)>
        use;
    std::string expected;
  };
  // The length is passed explicitly: built from the pointer alone, the string would end at the NUL
  // and the case would test nothing. The five bytes a, b, NUL, c, d must reach the core as "ab".
  const std::string withNul("ab\0cd", 5);
  const Spelling spellings[] = {
      {"const char*", [](auto&, auto& c) { c("plain"); }, "plain"},
      {"std::string with NUL", [&](auto& v, auto&) { v(withNul); }, "ab"},
      {"string_view with NUL", [&](auto& v, auto&) { v(std::string_view(withNul)); }, "ab"},
      {"literal with NUL", [](auto&, auto& c) { c("ab\0cd"); }, "ab"},
      {"long key on the heap", [&](auto& v, auto&) { v(longKey); }, longKey},
      {"empty", [](auto& v, auto&) { v(std::string_view()); }, ""},
  };
  auto vec = quarn::detail::adopt<quarn::vec3>(fake::handle(50));
  // Holds one operation in both key forms, plus the core call it must make. The K in that text is
  // swapped for the quoted key of the spelling under test.
  struct Operation {
    const char* name;
    std::function<void(std::string_view)> byView;
    std::function<void(const char*)> byPointer;
    std::string call;  // with K for the key
  };
  const Operation operations[] = {
      {"get", [&](std::string_view k) { (void)map->get(k); },
       [&](const char* k) { (void)map->get(k); }, "quarn_varmap_get(h1, K)"},
      {"subscript", [&](std::string_view k) { Any v = (*map)[k]; },
       [&](const char* k) { Any v = (*map)[k]; }, "quarn_varmap_get(h1, K)"},
      {"contains", [&](std::string_view k) { (void)map->contains(k); },
       [&](const char* k) { (void)map->contains(k); }, "quarn_varmap_contains(h1, K)"},
      {"remove", [&](std::string_view k) { map->remove(k); },
       [&](const char* k) { map->remove(k); }, "quarn_varmap_remove(h1, K)"},
      {"set", [&](std::string_view k) { map->set(k, vec); },
       [&](const char* k) { map->set(k, vec); }, "quarn_varmap_set(h1, K, h50)"},
      {"invoke", [&](std::string_view k) { map->invokeNamedCallback(k); },
       [&](const char* k) { map->invokeNamedCallback(k); }, "quarn_varmap_invoke_callback(h1, K)"},
  };
  // Runs the full product of six operations and six spellings. For "get" with the five-byte
  // string, the K in `quarn_varmap_get(h1, K)` becomes "ab" in quotes.
  for (const Operation& op : operations) {
    for (const Spelling& spelling : spellings) {
      SCOPED_TRACE(std::string(op.name) + " / " + spelling.name);
      core.clearCalls();
      spelling.use(op.byView, op.byPointer);
      std::string expected = op.call;
      expected.replace(expected.find('K'), 1, "\"" + spelling.expected + "\"");
      // Filtering by prefix leaves out the last-error reads that surround a set, so one expected
      // call fits all six operations. Comparing the whole filtered list also rules out a second
      // map call.
      EXPECT_EQ(core.callsTo("quarn_varmap_"), Calls{expected});
    }
  }
}

TEST_F(VarMapContract, ContainsReadsOnlyTheLowestBitOfTheCoreAnswer) {
  quarn_bool answer = 0;
  core.varmapContains = [&](CoreHandle, const char*) { return answer; };
  // Bit 0 alone decides: 1 and 3 mean present, while 0, 2 and 0xFE mean absent, although the last
  // two are nonzero. A plain test against zero would fail here.
  for (quarn_bool value : {0, 1, 2, 3, 0xFE}) {
    answer = value;
    EXPECT_EQ(map->contains("k"), (value & 1) != 0) << int(value);
  }
}

// The hook captures `size` by reference, so assigning to it changes what the next call reports
// without installing a new hook.
TEST_F(VarMapContract, CountIsEmptyAndDescriptionEachMakeOneSizeCall) {
  std::int32_t size = 3;
  core.varmapSize = [&](CoreHandle) { return size; };
  EXPECT_EQ(map->description(), "VarMap(count: 3)");
  std::ostringstream text;
  text << *map;
  EXPECT_EQ(text.str(), "VarMap(count: 3)");
  EXPECT_FALSE(map->isEmpty());
  size = 0;
  EXPECT_TRUE(map->isEmpty());
  EXPECT_EQ(map->description(), "VarMap(count: 0)");
  size = -5;
  EXPECT_EQ(map->count(), -5);  // widened with its sign
  // Six reads were made: two descriptions, one stream output, two isEmpty and one count. The
  // second check compares the total number of calls, so none of them touched the core in another
  // way.
  EXPECT_EQ(core.count("quarn_varmap_size"), 6u);
  EXPECT_EQ(core.calls().size(), 6u);
}

// The clone's handle is h2, the next after the map's own. Dropping the clone releases h2 and
// leaves h1 alone, so neither wrapper holds the other's reference.
TEST_F(VarMapContract, ClearAndCloneMakeOneCallAndTheCloneOwnsTheReturnedHandle) {
  map->clear();
  auto copy = map->clone();
  EXPECT_NE(copy, map);
  EXPECT_EQ(copy->cppHandle(), fake::handle(2));
  copy.reset();
  EXPECT_EQ(core.calls(), (Calls{"quarn_varmap_clear(h1)", "quarn_varmap_clone(h1)",
                                 "quarn_handle_release(h2)"}));
}

// The binding must hand the array back with the count the core gave, not with the number of keys
// it copied: four entries with two nulls give two keys but a free of 4, and a count of -2 gives no
// keys but is still passed on as -2. A null array is not freed; instead the size is asked, to tell
// an empty map from a failure.
TEST_F(VarMapContract, KeysCopiesNonNullEntriesAndGivesTheArrayBackWithItsFullCount) {
  char a[] = "a", b[] = "b";
  struct Case {
    const char* name;
    std::vector<char*> entries;
    std::int32_t count;
    bool nullArray;
    std::vector<std::string> keys;
    Calls calls;
  };
  const Case cases[] = {
      {"null array", {a}, 5, true, {}, {"quarn_varmap_keys(h1, 0)", "quarn_varmap_size(h1)"}},
      {"nulls skipped",
       {a, nullptr, b, nullptr},
       4,
       false,
       {"a", "b"},
       {"quarn_varmap_keys(h1, 0)", "quarn_varmap_free_keys(&, 4)"}},
      {"count 0", {a}, 0, false, {}, {"quarn_varmap_keys(h1, 0)", "quarn_varmap_free_keys(&, 0)"}},
      {"negative count",
       {a, b},
       -2,
       false,
       {},
       {"quarn_varmap_keys(h1, 0)", "quarn_varmap_free_keys(&, -2)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is const, while the core's signature hands out writable pointers, so each case
    // works on its own copy. The copy lives until the end of the pass, and the hook that points
    // into it is replaced in the next one.
    std::vector<char*> entries = c.entries;
    core.varmapKeys = [&](CoreHandle, std::int32_t* count) {
      *count = c.count;
      return c.nullArray ? nullptr : entries.data();
    };
    core.clearCalls();
    EXPECT_EQ(map->keys(), c.keys);
    EXPECT_EQ(core.calls(), c.calls);
  }
}

// No array from a map that has entries is the core out of memory, unless a second call gives
// one (a writer may have filled an empty map in between).
TEST_F(VarMapContract, KeysOfAMapWithEntriesAndNoArrayTwiceThrowBadAlloc) {
  char a[] = "a";
  std::vector<char*> entries{a};
  int calls = 0;
  // The number is the call that would deliver the array. With 2, the retry succeeds and gives "a";
  // with 3, the retry comes back null too, and keys() must throw, not ask a third time.
  for (const int arrayAt : {2, 3}) {
    SCOPED_TRACE(arrayAt);
    calls = 0;
    // A size of 1 is what makes the null array suspicious. With a size of 0 it would simply mean
    // an empty map.
    core.varmapSize = [](CoreHandle) { return 1; };
    core.varmapKeys = [&](CoreHandle, std::int32_t* count) {
      *count = 1;
      return ++calls == arrayAt ? entries.data() : nullptr;
    };
    core.clearCalls();
    if (arrayAt == 2) {
      EXPECT_EQ(map->keys(), std::vector<std::string>{"a"});
    } else {
      EXPECT_THROW((void)map->keys(), std::bad_alloc);
    }
    // Both passes make exactly two calls: the retry happens once, whether or not it helps.
    EXPECT_EQ(core.callsTo("quarn_varmap_keys"), Calls(2, "quarn_varmap_keys(h1, 0)"));
  }
}

// A set the core could not make (its last error set by the call, or the same text as before
// and the key not in the map) throws std::bad_alloc; the encoder's reference goes back.
TEST_F(VarMapContract, AStoreTheCoreCouldNotMakeThrowsBadAlloc) {
  static const char kOld[] = "older failure";
  static const char kNew[] = "quarn_varmap_set: out of memory";
  struct Case {
    const char* name;
    const char* before;  // the thread's last error before the store
    const char* after;   // after its set
    quarn_bool contains;
    bool throws;
  };
  // The last two rows differ only in whether the key is found: with an unchanged error text, the
  // lookup decides. In the third row the key is present, yet the store throws, because a changed
  // text is enough by itself. In the first row the key is missing and nothing is thrown, because
  // there is no error to ask about.
  const Case cases[] = {
      {"no error before or after", nullptr, nullptr, 0, false},
      {"an error set by the set", nullptr, kNew, 0, true},
      {"a new error after an older one", kOld, kNew, 1, true},
      {"the older error, key stored", kOld, kOld, 1, false},
      {"the older error, key missing", kOld, kOld, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core.lastError = c.before;
    // The error changes inside the set, between the binding's two reads of it, just as a failing
    // core call would leave it.
    core.varmapSet = [&](CoreHandle, const char*, CoreHandle) { core.lastError = c.after; };
    core.varmapContains = [&](CoreHandle, const char*) { return c.contains; };
    core.clearCalls();
    if (c.throws) {
      EXPECT_THROW(map->set("k", std::int64_t{1}), std::bad_alloc);
    } else {
      EXPECT_NO_THROW(map->set("k", std::int64_t{1}));
    }
    // The integer was encoded into a handle of the binding's own, which must be released once
    // whether the store returned or threw. A release placed after the throw would be skipped in
    // the failing rows.
    EXPECT_EQ(core.count("quarn_handle_release"), 1u);
  }
  EXPECT_TRUE(core.overReleases().empty());
}

// The setter's rows for values: which core calls each kind of value makes.
TEST_F(VarMapContract, SettingAValueMakesTheCallsOfItsKind) {
  auto vec = quarn::detail::adopt<quarn::vec3>(fake::handle(50));
  const std::shared_ptr<const quarn::vec3> constVec = vec;
  const std::string withNul("ab\0c", 4);
  const char* pointer = "ptr";
  struct Case {
    const char* name;
    std::function<void(VarMap&)> set;
    Calls calls;  // hN below is the first handle the fake makes in the case
  };
  // Values that mean "nothing" remove the key. They make this one call, with no encoding and no
  // last-error reads, whether they come typed or inside an Any.
  const Calls removal{"quarn_varmap_remove(h1, \"k\")"};
  // A store reads the last error before and after its set (to tell a set that failed).
  const Calls object{"quarn_get_last_error()", "quarn_varmap_set(h1, \"k\", h50)",
                     "quarn_get_last_error()"};
  // Primitives need a temporary core object: it is encoded first, stored, and released after the
  // second error read. Moving the release before the set would hand the core a handle the binding
  // no longer holds.
  auto encoded = [](std::string encode) {
    return Calls{encode, "quarn_get_last_error()", "quarn_varmap_set(h1, \"k\", hN)",
                 "quarn_get_last_error()", "quarn_handle_release(hN)"};
  };
  // Most kinds appear twice, typed and inside an Any, because the two are told apart at different
  // times, one by overload and the other at run time. Both must end in the same calls.
  const Case cases[] = {
      {"empty Any", [](VarMap& m) { m.set("k", Any()); }, removal},
      {"braces", [](VarMap& m) { m["k"] = {}; }, removal},
      {"nullptr", [](VarMap& m) { m.set("k", nullptr); }, removal},
      {"nullopt", [](VarMap& m) { m["k"] = std::nullopt; }, removal},
      {"null object", [](VarMap& m) { m.set("k", std::shared_ptr<quarn::vec3>()); }, removal},
      {"null object in Any", [](VarMap& m) { m.set("k", Any(std::shared_ptr<QuarnObject>())); },
       removal},
      {"nullptr in Any", [](VarMap& m) { m.set("k", Any(nullptr)); }, removal},
      {"nullopt in Any", [](VarMap& m) { m["k"] = Any(std::nullopt); }, removal},
      {"vec3", [&](VarMap& m) { m.set("k", vec); }, object},
      {"const vec3", [&](VarMap& m) { m["k"] = constVec; }, object},
      {"vec3 in Any", [&](VarMap& m) { m.set("k", Any(vec)); }, object},
      {"const vec3 in Any", [&](VarMap& m) { m.set("k", Any(constVec)); }, object},
      {"base in Any",
       [&](VarMap& m) { m.set("k", Any(std::static_pointer_cast<QuarnObject>(vec))); }, object},
      {"int64", [](VarMap& m) { m.set("k", std::int64_t{-7}); }, encoded("quarn_encode_int(-7)")},
      {"int64 in Any", [](VarMap& m) { m["k"] = Any(std::int64_t{7}); },
       encoded("quarn_encode_int(7)")},
      {"float", [](VarMap& m) { m.set("k", 1.5f); }, encoded("quarn_encode_float(1.5)")},
      {"float in Any", [](VarMap& m) { m.set("k", Any(1.5f)); },
       encoded("quarn_encode_float(1.5)")},
      {"double", [](VarMap& m) { m["k"] = 2.25; }, encoded("quarn_encode_double(2.25)")},
      {"double in Any", [](VarMap& m) { m.set("k", Any(2.25)); },
       encoded("quarn_encode_double(2.25)")},
      {"literal", [](VarMap& m) { m.set("k", "lit"); }, encoded("quarn_encode_string(\"lit\")")},
      {"const char*", [&](VarMap& m) { m.set("k", pointer); },
       encoded("quarn_encode_string(\"ptr\")")},
      {"string with NUL", [&](VarMap& m) { m["k"] = withNul; },
       encoded("quarn_encode_string(\"ab\")")},
      {"string_view with NUL", [&](VarMap& m) { m.set("k", std::string_view(withNul)); },
       encoded("quarn_encode_string(\"ab\")")},
      {"string in Any", [&](VarMap& m) { m.set("k", Any(withNul)); },
       encoded("quarn_encode_string(\"ab\")")},
      {"const char* in Any", [](VarMap& m) { m.set("k", Any("lit")); },
       encoded("quarn_encode_string(\"lit\")")},
      {"string_view in Any", [&](VarMap& m) { m.set("k", Any(std::string_view(withNul))); },
       encoded("quarn_encode_string(\"ab\")")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset restarts the handle numbers, so the new map is h1 and the first encoded value h2
    // in each case. The calls are cleared after the assignment, which also discards what creating
    // the new map and dropping the old one recorded.
    core.reset();
    map = VarMap::create();
    core.clearCalls();
    c.set(*map);
    Calls expected = c.calls;
    for (std::string& call : expected) {
      // "hN" stands for the encoded value, in the set and in the release alike. Calls without it,
      // such as the removal or an object's h50, are left as written.
      if (auto n = call.find("hN"); n != std::string::npos) call.replace(n, 2, "h2");
    }
    EXPECT_EQ(core.calls(), expected);
  }
}

// The setter's rows for callables, typed and as std::function inside an Any: each makes a
// callback object, stores its handle, and the callable receives what the core decoded.
TEST_F(VarMapContract, SettingACallableStoresANewCallbackObjectThatRunsIt) {
  // The decoders must accept a handle as one kind only. Otherwise a callable might be given a
  // different kind from the one its row names and would not run.
  decodeByKind();
  std::vector<std::string> got;
  auto note = [&](std::string s) { got.push_back(std::move(s)); };
  auto describe = [](const Any& v) -> std::string {
    if (auto* i = std::any_cast<std::int64_t>(&v)) return "int " + std::to_string(*i);
    if (auto* f = std::any_cast<float>(&v)) return "float " + std::to_string(*f);
    if (auto* s = std::any_cast<std::string>(&v)) return "string " + *s;
    return "other";
  };
  // `received` is the text the callable notes when fired with `argument`. It is left empty for the
  // function pointer, which has no captures and so cannot note anything.
  struct Case {
    const char* name;
    std::function<void(VarMap&)> set;
    std::uintptr_t argument;
    std::string received;
  };
  // Parameter forms are varied on purpose: by value, const reference, rvalue reference and plain
  // reference must all bind to the decoded value. Callables without parameters run whatever the
  // argument is, through the same one-argument entry point.
  const Case cases[] = {
      {"int64",
       [&](VarMap& m) { m.set("k", [&](std::int64_t v) { note("int64 " + std::to_string(v)); }); },
       intHandle, "int64 7"},
      {"const int64&",
       [&](VarMap& m) {
         m["k"] = [&](const std::int64_t& v) { note("int64 " + std::to_string(v)); };
       },
       intHandle, "int64 7"},
      {"float", [&](VarMap& m) { m["k"] = [&](float v) { note("float " + std::to_string(v)); }; },
       floatHandle, "float " + std::to_string(1.5f)},
      {"double",
       [&](VarMap& m) { m["k"] = [&](double v) { note("double " + std::to_string(v)); }; },
       doubleHandle, "double " + std::to_string(2.25)},
      {"string", [&](VarMap& m) { m["k"] = [&](std::string v) { note("string " + v); }; },
       stringHandle, "string text"},
      {"const string&",
       [&](VarMap& m) { m["k"] = [&](const std::string& v) { note("string " + v); }; },
       stringHandle, "string text"},
      {"string&&", [&](VarMap& m) { m["k"] = [&](std::string&& v) { note("string " + v); }; },
       stringHandle, "string text"},
      {"object",
       [&](VarMap& m) {
         m["k"] = [&](std::shared_ptr<QuarnObject> o) {
           note("object h" + std::to_string(numberOf(o->cppHandle())));
         };
       },
       objectHandle, "object h105"},
      {"Any", [&](VarMap& m) { m["k"] = [&](Any v) { note(describe(v)); }; }, intHandle, "int 7"},
      {"Any&", [&](VarMap& m) { m["k"] = [&](Any& v) { note(describe(v)); }; }, floatHandle,
       "float " + std::to_string(1.5f)},
      {"none", [&](VarMap& m) { m["k"] = [&] { note("none"); }; }, intHandle, "none"},
      {"mutable none",
       [&](VarMap& m) { m["k"] = [&, n = 0]() mutable { note("none " + std::to_string(++n)); }; },
       intHandle, "none 1"},
      {"function pointer", [](VarMap& m) { m["k"] = +[] {}; }, intHandle, ""},
      // Kept as the one object given, never copied.
      {"move-only by set",
       [&](VarMap& m) {
         // The unique_ptr capture makes the lambda move-only, so any copy on the way to storage
         // would fail to compile. The captured 35 plus the decoded 7 gives 42, which shows that
         // the captured state arrived with it.
         m.set("k", [&, owned = std::make_unique<std::int64_t>(35)](std::int64_t v) {
           note("int64 " + std::to_string(*owned + v));
         });
       },
       intHandle, "int64 42"},
      {"move-only by subscript",
       [&](VarMap& m) {
         auto callable = [&, owned = std::make_unique<std::string>("owned")] { note(*owned); };
         m["k"] = std::move(callable);
       },
       intHandle, "owned"},
      {"std::function int64 in Any",
       [&](VarMap& m) {
         m.set("k", Any(std::function<void(std::int64_t)>(
                        [&](std::int64_t v) { note("int64 " + std::to_string(v)); })));
       },
       intHandle, "int64 7"},
      {"std::function string in Any",
       [&](VarMap& m) {
         m.set("k", Any(std::function<void(const std::string&)>(
                        [&](const std::string& v) { note("string " + v); })));
       },
       stringHandle, "string text"},
      {"std::function object in Any",
       [&](VarMap& m) {
         m.set("k", Any(std::function<void(std::shared_ptr<QuarnObject>)>(
                        [&](std::shared_ptr<QuarnObject>) { note("object"); })));
       },
       objectHandle, "object"},
      {"std::function Any in Any",
       [&](VarMap& m) {
         m.set("k", Any(std::function<void(Any)>([&](Any v) { note(describe(v)); })));
       },
       stringHandle, "string text"},
      {"std::function none in Any",
       [&](VarMap& m) { m.set("k", Any(std::function<void()>([&] { note("none"); }))); },
       objectHandle, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core.clearCalls();
    got.clear();
    c.set(*map);
    const auto calls = core.calls();
    // The lines below index from both ends of the list, so a shorter list must stop the test here.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), "quarn_swiftcallback_create()");
    // The second call names the new callback object, and the text after its bracket, such as
    // "h2)", is reused as the tail of the expected set. The number is read from the record because
    // handles keep growing: this test does not reset the core between cases.
    const std::string made = calls[1].substr(calls[1].find('(') + 1);  // "hN)"
    // The set is second from the end because the last-error read follows it. No release comes
    // after it, so the callback object's reference is still held when the store is over.
    EXPECT_EQ(calls[calls.size() - 2], "quarn_varmap_set(h1, \"k\", " + made);

    fireLast(c.argument);
    EXPECT_EQ(got, c.received.empty() ? std::vector<std::string>{} : std::vector{c.received});
  }
}

TEST_F(VarMapContract, CallablesOfTwoAndThreeAnyRunOnlyOnTheirOwnPath) {
  // Accepts any handle as an integer and gives the handle's own number, so the noted values show
  // which argument landed in which position.
  core.decodeInt = [](CoreHandle h, std::int32_t* out) {
    *out = static_cast<std::int32_t>(numberOf(h));
    return quarn_bool{1};
  };
  std::vector<std::int64_t> got;
  auto value = [](const Any& v) { return std::any_cast<std::int64_t>(v); };
  (*map)["two"] = [&](const Any& a, Any b) { got = {value(a), value(b)}; };  // id 1
  map->set("three", Any(std::function<void(Any, Any, Any)>([&](Any a, Any b, Any c) {
             got = {value(a), value(b), value(c)};
           })));  // id 2
  core.invoker2(1, fake::handle(1), fake::handle(2));
  EXPECT_EQ(got, (std::vector<std::int64_t>{1, 2}));
  core.invoker3(2, fake::handle(3), fake::handle(4), fake::handle(5));
  EXPECT_EQ(got, (std::vector<std::int64_t>{3, 4, 5}));
  // Cleared first, or the 3, 4, 5 left from the matching call would hide whether the crossed calls
  // ran. A callable of two is then fired with three arguments and a callable of three with two,
  // and neither may run.
  got.clear();
  core.invoker3(1, fake::handle(3), fake::handle(4), fake::handle(5));
  core.invoker2(2, fake::handle(3), fake::handle(4));
  EXPECT_TRUE(got.empty());
}

// A typed callable takes its own kind and nothing else. There is no widening: a callable taking
// float refuses an int64, and one taking double refuses a float.
TEST_F(VarMapContract, AdapterGivenAnotherKindWarnsOnceNamingBothKindsAndDoesNotRun) {
  decodeByKind();
  bool ran = false;
  struct Case {
    std::function<void(VarMap&)> set;
    std::uintptr_t argument;
    std::string line;
  };
  const Case cases[] = {
      {[&](VarMap& m) { m["k"] = [&](std::int64_t) { ran = true; }; }, floatHandle,
       "Warning: callable taking int64 was given float; not run\n"},
      {[&](VarMap& m) { m["k"] = [&](float) { ran = true; }; }, intHandle,
       "Warning: callable taking float was given int64; not run\n"},
      {[&](VarMap& m) { m["k"] = [&](double) { ran = true; }; }, floatHandle,
       "Warning: callable taking double was given float; not run\n"},
      {[&](VarMap& m) { m["k"] = [&](std::string) { ran = true; }; }, objectHandle,
       "Warning: callable taking string was given QuarnObject; not run\n"},
      {[&](VarMap& m) { m["k"] = [&](std::shared_ptr<QuarnObject>) { ran = true; }; }, stringHandle,
       "Warning: callable taking QuarnObject was given string; not run\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Stored before the capture begins, so the captured text comes from the firing alone.
    // Comparing the whole text, newline included, also shows that the warning is printed once.
    c.set(*map);
    testing::internal::CaptureStdout();
    fireLast(c.argument);
    EXPECT_EQ(captured(), c.line);
    EXPECT_FALSE(ran);
  }
}

TEST_F(VarMapContract, InvokeEncodesArgumentsInOrderMakesOneCallThenReleasesWhatItEncodedOnly) {
  auto vec = quarn::detail::adopt<quarn::vec3>(fake::handle(50));
  struct Case {
    const char* name;
    std::function<void(VarMap&)> invoke;
    Calls calls;
  };
  // Encoded arguments become h2, h3 and so on from left to right and are released in reverse. The
  // vec3 keeps h50 and is never released here, since that reference belongs to its wrapper.
  const Case cases[] = {
      {"no argument",
       [](VarMap& m) { m.invokeNamedCallback("f"); },
       {"quarn_varmap_invoke_callback(h1, \"f\")"}},
      {"typed int64",
       [](VarMap& m) { m.invokeNamedCallback("f", std::int64_t{7}); },
       {"quarn_encode_int(7)", "quarn_varmap_invoke_callback_1arg(h1, \"f\", h2)",
        "quarn_handle_release(h2)"}},
      {"int64 in Any",
       [](VarMap& m) { m.invokeNamedCallback("f", Any(std::int64_t{7})); },
       {"quarn_encode_int(7)", "quarn_varmap_invoke_callback_1arg(h1, \"f\", h2)",
        "quarn_handle_release(h2)"}},
      {"ends of the range",
       [](VarMap& m) {
         // Adding an int64 zero widens the limit, which is an int32, to the integer kind the
         // binding takes; a plain int is a type of no kind, as the death tests show. Both ends of
         // the range must still be encoded.
         m.invokeNamedCallback("f", std::numeric_limits<std::int32_t>::min() + std::int64_t{0},
                               Any(std::int64_t{std::numeric_limits<std::int32_t>::max()}));
       },
       {"quarn_encode_int(-2147483648)", "quarn_encode_int(2147483647)",
        "quarn_varmap_invoke_callback_2arg(h1, \"f\", h2, h3)", "quarn_handle_release(h3)",
        "quarn_handle_release(h2)"}},
      {"three typed",
       [&](VarMap& m) {
         m.invokeNamedCallback(std::string("f"), 2.5, std::string("a\0b", 3), vec);
       },
       {"quarn_encode_double(2.5)", "quarn_encode_string(\"a\")",
        "quarn_varmap_invoke_callback_3arg(h1, \"f\", h2, h3, h50)", "quarn_handle_release(h3)",
        "quarn_handle_release(h2)"}},
      {"three in Any",
       [&](VarMap& m) { m.invokeNamedCallback("f", Any(vec), Any(1.5f), Any("s")); },
       {"quarn_encode_float(1.5)", "quarn_encode_string(\"s\")",
        "quarn_varmap_invoke_callback_3arg(h1, \"f\", h50, h2, h3)", "quarn_handle_release(h3)",
        "quarn_handle_release(h2)"}},
      {"subscript value",
       [&](VarMap& m) { m.invokeNamedCallback("f", m["x"]); },
       // The value read is the argument's own; it goes once the whole call is over.
       {"quarn_varmap_get(h1, \"x\")", "quarn_varmap_invoke_callback_1arg(h1, \"f\", h2)",
        "quarn_handle_release(h2)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core.reset();
    // Installed after the reset and before the call, so that the subscript case reads a fresh
    // handle. That handle is h2, the first made after the map.
    core.varmapGet = [&](CoreHandle, const char*) { return core.newHandle("get"); };
    map = VarMap::create();
    core.clearCalls();
    c.invoke(*map);
    auto calls = core.calls();
    EXPECT_EQ(calls, c.calls);
  }
}

// Whatever order a compiler evaluates function arguments in.
TEST_F(VarMapContract, SubscriptArgumentsAreReadLeftToRightAndLiveUntilTheCallIsOver) {
  core.varmapGet = [&](CoreHandle, const char*) { return core.newHandle("get"); };
  map->invokeNamedCallback("f", (*map)["a"], std::int64_t{1}, (*map)["b"]);
  const Calls calls = core.calls();
  // Two reads, one encode, the invocation and three releases. The count guards the slices below,
  // and the order of the releases is deliberately left open.
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(
      Calls(calls.begin(), calls.begin() + 4),
      (Calls{"quarn_varmap_get(h1, \"a\")", "quarn_varmap_get(h1, \"b\")", "quarn_encode_int(1)",
             "quarn_varmap_invoke_callback_3arg(h1, \"f\", h2, h4, h3)"}));
  EXPECT_THAT(Calls(calls.begin() + 4, calls.end()),
              testing::UnorderedElementsAre("quarn_handle_release(h2)", "quarn_handle_release(h3)",
                                            "quarn_handle_release(h4)"));
}

// Exceptions thrown by a callable that the core fires during an invocation on this thread.
TEST_F(VarMapContract, ExceptionFromAFiredCallableComesOutOfInvokeAfterTheCoreReturns) {
  map->set("f", [] { throw std::runtime_error("first"); });  // id 1
  map->set("g", [] { throw std::logic_error("second"); });   // id 2
  int fired = 0;
  bool returned = false;
  // Stands in for the core running stored callables during an invocation. Both callables throw,
  // yet control must come back to this hook after each firing; an exception passing through would
  // leave `returned` false.
  core.onInvoke = [&](CoreHandle, const char* name, const std::vector<CoreHandle>&) {
    ++fired;
    if (std::string(name) == "both") {
      core.invoker1(1, nullptr);
      core.invoker1(2, nullptr);  // the first exception wins
    } else {
      core.invoker1(1, nullptr);
    }
    returned = true;  // the core's own work goes on: nothing unwinds through it
  };
  try {
    map->invokeNamedCallback("both");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  EXPECT_TRUE(returned);

  // Nested invocations each receive their own; an outer one is unaffected by a caught inner one.
  map->set("outer",
           [&] { EXPECT_THROW(map->invokeNamedCallback("inner"), std::runtime_error); });  // id 3
  // Replaces the earlier hook: "outer" fires id 3, which in turn invokes "inner", and that name
  // fires id 1, the callable throwing runtime_error.
  core.onInvoke = [&](CoreHandle, const char* name, const std::vector<CoreHandle>&) {
    core.invoker1(std::string(name) == "outer" ? 3 : 1, nullptr);
  };
  EXPECT_NO_THROW(map->invokeNamedCallback("outer"));
  EXPECT_NO_THROW(map->invokeNamedCallback("outer", std::int64_t{1}));
  // The second hook does not count, so the 1 comes from the single invocation of "both".
  EXPECT_EQ(fired, 1);
}

TEST_F(VarMapContract, IterationWalksASnapshotReadingEachValueWhenItsTurnComes) {
  char a[] = "a", gone[] = "gone", b[] = "b";
  // The null entry is skipped when the snapshot is taken, yet the array is still given back with
  // its full count of 4.
  std::vector<char*> keys{a, nullptr, gone, b};
  core.varmapKeys = [&](CoreHandle, std::int32_t* count) {
    *count = static_cast<std::int32_t>(keys.size());
    return keys.data();
  };
  core.varmapGet = [&](CoreHandle, const char* key) {
    // Stands for a key removed after the snapshot. The entry is still visited, with no value, so a
    // walk does not get shorter when the map changes under it.
    return std::string(key) == "gone" ? nullptr : core.newHandle("get");
  };
  auto iterator = map->makeIterator();
  // Making the iterator copies the keys and returns the array at once, and no value has been read
  // yet.
  EXPECT_EQ(core.calls(), (Calls{"quarn_varmap_keys(h1, 0)", "quarn_varmap_free_keys(&, 4)"}));
  core.clearCalls();
  std::weak_ptr<VarMap> weak = map;
  // Without its own reference to the map, the iterator would read through a destroyed wrapper from
  // here on. The weak pointer, checked after the walk, shows that the map is still alive.
  map.reset();  // the iterator keeps the map

  auto first = iterator.next();
  // Taken after "a" was read, so its next entry is "gone", no matter how far the original goes on.
  auto copy = iterator;  // copies advance on their own
  std::vector<std::string> walked{first->key};
  std::vector<bool> hasValue{first->value.has_value()};
  while (auto entry = iterator.next()) {
    walked.push_back(entry->key);
    hasValue.push_back(entry->value.has_value());
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"a", "gone", "b"}));
  EXPECT_EQ(hasValue, (std::vector<bool>{true, false, true}));
  EXPECT_FALSE(iterator.next().has_value());
  EXPECT_EQ(copy.next()->key, "gone");
  EXPECT_FALSE(weak.expired());
  // Four reads: three by the original and one by the copy. The call to next() on the finished
  // iterator adds none.
  EXPECT_EQ(core.callsTo("quarn_varmap_get"),
            (Calls{"quarn_varmap_get(h1, \"a\")", "quarn_varmap_get(h1, \"gone\")",
                   "quarn_varmap_get(h1, \"b\")", "quarn_varmap_get(h1, \"gone\")"}));
}

TEST_F(VarMapContract, RangeForVisitsEveryEntryWithStructuredBindings) {
  char a[] = "a", b[] = "b";
  std::vector<char*> keys{a, b};
  core.varmapKeys = [&](CoreHandle, std::int32_t* count) {
    *count = 2;
    return keys.data();
  };
  core.varmapGet = [&](CoreHandle, const char*) { return core.newHandle("get"); };
  std::vector<std::string> visited;
  for (const auto& [key, value] : *map) {
    visited.push_back(key + (value.has_value() ? "=object" : "=empty"));
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"a=object", "b=object"}));
  // Without the scripted keys there is nothing to walk, and begin() must equal end() from the
  // start, so that a loop over such a map runs no pass.
  core.varmapKeys = nullptr;
  EXPECT_TRUE(map->begin() == map->end());
}

using VarMapContractDeathTest = VarMapContract;

// EXPECT_DEATH runs its statement in a child process, so the map and the fake here are untouched
// and the next check can use them. The message is matched as a regular expression, which is why
// brackets in type names are escaped.
TEST_F(VarMapContractDeathTest, ValuesOfNoKindStopTheProcessNamingTheirType) {
  const char* prefix = "QuarnCore fatal error: Cannot encode type ";
  const char* suffix = " - not a supported primitive or QuarnObject";
  struct Case {
    Any value;
    std::string name;
  };
  // Integers must be exactly int64: Any(5) holds an int and is refused, as is a std::function
  // whose parameter is one. The name "vector<" is cut short, and the `.*` in the pattern covers
  // the rest of the type's spelling.
  const Case cases[] = {
      {Any(true), "bool"},
      {Any(5), "int"},
      {Any(5u), "unsigned int"},
      {Any(std::function<void(int)>()), "function<void \\(int\\)>"},
      {Any(std::vector<std::string>()), "vector<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(map->set("k", c.value), prefix + c.name + ".*" + suffix);
    // The unsupported value comes second, after a valid one, so the check must reach later
    // arguments too.
    EXPECT_DEATH(map->invokeNamedCallback("f", std::int64_t{1}, c.value),
                 prefix + c.name + ".*" + suffix);
  }
  // An empty std::any reports its type as void, hence the name expected. The `s` suffix makes the
  // middle part a std::string, without which two plain character pointers would be added and the
  // line would not compile.
  EXPECT_DEATH(map->invokeNamedCallback("f", Any()), prefix + "void"s + suffix);
  // Stored, they remove the key; as arguments they are values of no kind.
  EXPECT_DEATH(map->invokeNamedCallback("f", Any(nullptr)),
               prefix + "decltype\\(nullptr\\)"s + suffix);
  EXPECT_DEATH(map->invokeNamedCallback("f", Any(std::nullopt)), prefix + "nullopt_t"s + suffix);
}

TEST_F(VarMapContractDeathTest, UnencodableNumbersObjectsAndFailedEncodersStopTheProcess) {
  // 4294967296 is 2 to the power 32, so cutting it to 32 bits would quietly send 0. The other
  // number, -2147483649, is one below the smallest allowed and would wrap round to 2147483647.
  EXPECT_DEATH(map->invokeNamedCallback("f", std::int64_t{4294967296}),
               "Cannot encode integer 4294967296 - outside the core's signed 32-bit range");
  EXPECT_DEATH(map->set("k", Any(std::int64_t{-2147483649})),
               "Cannot encode integer -2147483649 - outside the core's signed 32-bit range");
  // As an argument, a null object stops the process; stored with set(), it removes the key.
  EXPECT_DEATH(map->invokeNamedCallback("f", std::shared_ptr<QuarnObject>()),
               "Cannot encode a null QuarnObject");
  // The cast keeps this a null text pointer. A bare nullptr has its own type and would remove the
  // key instead.
  EXPECT_DEATH(map->set("k", static_cast<const char*>(nullptr)),
               "Cannot encode a null const char\\* text");
  for (const char* encoder :
       {"quarn_encode_int", "quarn_encode_float", "quarn_encode_double", "quarn_encode_string"}) {
    // Replaces the previous name, so one encoder fails per pass. The block below uses all four
    // kinds in turn, and the message must name the encoder that failed; for "quarn_encode_double",
    // the int and float calls go through first.
    core.failCreate = {encoder};
    EXPECT_DEATH(
        {
          map->invokeNamedCallback("f", std::int64_t{1});
          map->invokeNamedCallback("f", 1.0f);
          map->invokeNamedCallback("f", 1.0);
          map->invokeNamedCallback("f", "s");
        },
        std::string(encoder) + " returned no object");
  }
}

TEST_F(VarMapContractDeathTest, MapCreationAndCloneWithoutCoreObjectStop) {
  // Set after the fixture has created its map, so clone() has a valid source and fails solely on
  // the object the core does not return.
  core.failCreate = {"quarn_varmap_create", "quarn_varmap_clone"};
  EXPECT_DEATH((void)VarMap::create(), "quarn_varmap_create returned no object");
  EXPECT_DEATH((void)map->clone(), "quarn_varmap_clone returned no object");
}
