// SPDX-License-Identifier: MIT
#include "FakeCoreTest.hpp"

#include <QuarnCore/SwiftCallback.hpp>

#include <gmock/gmock.h>

#include <any>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

using quarn::Any;
using quarn::QuarnObject;
using quarn::SwiftCallback;
using quarn::SwiftCallback1;
using quarn::SwiftCallback2;
using quarn::SwiftCallback3;

namespace {

// A handle's number, as the scripted decoders below read it.
std::int32_t numberOf(CoreHandle h) {
  // Goes through uintptr_t because a pointer cannot be cast directly to a narrower integer. With
  // the small numbers used here nothing is lost: fake::handle(9) reads as 9.
  return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(h));
}

}  // namespace

// Fixture for callback objects as an application sees them: creation, decoding of arguments, and
// lifetime. Tests create objects, then fire them through the invokers stored in the fake core,
// using ids that count from 1 in creation order.
class SwiftCallbackContract : public FakeCoreTest {
protected:
  // Every handle decodes as the integer of its number.
  void decodeHandlesAsTheirNumbers() {
    core.decodeInt = [](CoreHandle h, std::int32_t* out) {
      *out = numberOf(h);
      return quarn_bool{1};
    };
  }
  // Ends the capture and returns its text, so testing::internal::CaptureStdout() must have been
  // called before.
  std::string captured() { return testing::internal::GetCapturedStdout(); }
};

TEST_F(SwiftCallbackContract, FirstObjectHandsTheEntryPointsOverOnceInOrderAfterItsCoreObject) {
  // The handover happens once per process, so it can be observed only if no earlier test has
  // created a callback.
  if (core.invoker1 != nullptr) {
    GTEST_SKIP() << "needs a process of its own (ctest runs every test in one)";
  }
  auto first = SwiftCallback::create([] {});
  // A second object of another class adds only its create and get_id calls to the log, which shows
  // that all callback classes share one handover.
  auto second = SwiftCallback1::create([](Any) {});
  EXPECT_EQ(core.calls(),
            (Calls{"quarn_swiftcallback_create()", "quarn_swiftcallback_get_id(h1)",
                   "quarn_register_swift_callback_invoker()",
                   "quarn_register_swift_callback_invoker_2arg()",
                   "quarn_register_swift_callback_invoker_3arg()", "quarn_swiftcallback_create()",
                   "quarn_swiftcallback_get_id(h2)"}));
  EXPECT_NE(core.invoker1, nullptr);
  EXPECT_NE(core.invoker2, nullptr);
  EXPECT_NE(core.invoker3, nullptr);
  EXPECT_EQ(first->cppHandle(), fake::handle(1));
}

// Both a real handle and null must run the callable, since this class takes no argument. The empty
// call log shows that the real handle is neither decoded nor retained.
TEST_F(SwiftCallbackContract, NoArgumentCallbackRunsOnceWithoutLookingAtTheHandle) {
  int runs = 0;
  (void)SwiftCallback::create([&] { ++runs; });
  core.clearCalls();
  core.invoker1(1, fake::handle(50));
  core.invoker1(1, nullptr);
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(core.calls().empty());
}

TEST_F(SwiftCallbackContract, OneArgumentCallbackWithoutArgumentWarnsAndDoesNotRun) {
  int runs = 0;
  (void)SwiftCallback1::create([&](Any) { ++runs; });
  core.clearCalls();
  testing::internal::CaptureStdout();
  core.invoker1(1, nullptr);
  EXPECT_EQ(captured(), "Warning: SwiftCallback1 invoked without argument\n");
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(core.calls().empty());
}

// A null in either the first or the last position must stop the call before any decoding. The
// handles that are present would decode successfully here, so the empty log shows that all of them
// are checked first. Unlike the one-argument class, nothing is printed.
TEST_F(SwiftCallbackContract, MissingHandleOfTwoOrThreeArgumentCallbackDecodesAndRunsNothing) {
  decodeHandlesAsTheirNumbers();
  int runs = 0;
  (void)SwiftCallback2::create([&](Any, Any) { ++runs; });       // id 1
  (void)SwiftCallback3::create([&](Any, Any, Any) { ++runs; });  // id 2
  core.clearCalls();
  testing::internal::CaptureStdout();
  const CoreHandle a = fake::handle(40);
  core.invoker2(1, a, nullptr);
  core.invoker2(1, nullptr, a);
  core.invoker3(2, a, a, nullptr);
  core.invoker3(2, nullptr, a, a);
  EXPECT_EQ(captured(), "");
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(core.calls().empty());
}

TEST_F(SwiftCallbackContract, ArgumentsAreDecodedInOrderAndReachTheCallableInOrder) {
  decodeHandlesAsTheirNumbers();
  std::vector<std::int64_t> two, three;
  (void)SwiftCallback2::create([&](Any a, Any b) {
    // The cast is to int64_t although the decoder delivers 32 bits, because decoded integers reach
    // the callable widened. Asking for int32_t would throw std::bad_any_cast.
    two = {std::any_cast<std::int64_t>(a), std::any_cast<std::int64_t>(b)};
  });
  (void)SwiftCallback3::create([&](Any a, Any b, Any c) {
    three = {std::any_cast<std::int64_t>(a), std::any_cast<std::int64_t>(b),
             std::any_cast<std::int64_t>(c)};
  });
  core.clearCalls();
  core.invoker2(1, fake::handle(11), fake::handle(12));
  core.invoker3(2, fake::handle(21), fake::handle(22), fake::handle(23));
  EXPECT_EQ(two, (std::vector<std::int64_t>{11, 12}));
  EXPECT_EQ(three, (std::vector<std::int64_t>{21, 22, 23}));
  EXPECT_EQ(core.calls(), (Calls{"quarn_try_decode_int(h11)", "quarn_try_decode_int(h12)",
                                 "quarn_try_decode_int(h21)", "quarn_try_decode_int(h22)",
                                 "quarn_try_decode_int(h23)"}));
}

// Which decoder accepts decides the kind; earlier decoders win, and every output starts at 0.
TEST_F(SwiftCallbackContract, DecodingTriesIntFloatDoubleStringThenTheRegistry) {
  struct Case {
    const char* name;
    // Position of the first decoder that accepts. The scripts below accept from that position on:
    // with 1, int refuses while float, double and string would all accept, so float must win.
    int accepting;  // 0 int, 1 float, 2 double, 3 string, 4 none
    const std::type_info& type;
    // The exact calls for the row. They show that decoding stops at the first success and that
    // only the object row reaches the registry's retain and type name calls.
    Calls calls;
  };
  const Case cases[] = {
      {"int", 0, typeid(std::int64_t), {"quarn_try_decode_int(h9)"}},
      {"float", 1, typeid(float), {"quarn_try_decode_int(h9)", "quarn_try_decode_float(h9)"}},
      {"double",
       2,
       typeid(double),
       {"quarn_try_decode_int(h9)", "quarn_try_decode_float(h9)", "quarn_try_decode_double(h9)"}},
      {"string",
       3,
       typeid(std::string),
       {"quarn_try_decode_int(h9)", "quarn_try_decode_float(h9)", "quarn_try_decode_double(h9)",
        "quarn_try_decode_string(h9)"}},
      {"object",
       4,
       typeid(std::shared_ptr<QuarnObject>),
       {"quarn_try_decode_int(h9)", "quarn_try_decode_float(h9)", "quarn_try_decode_double(h9)",
        "quarn_try_decode_string(h9)", "quarn_handle_retain(h9)", "quarn_handle_type_name(h9)"}},
  };
  // Declared outside the loop because one registered callable serves all rows; only the decoder
  // scripts change.
  Any received;
  (void)SwiftCallback1::create([&](Any value) { received = std::move(value); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool zeroed = true;
    // Every decoder from the accepting one on would accept: the first of them must win.
    core.decodeInt = [&](CoreHandle, std::int32_t* out) {
      // Checked before writing, since the script then stores a value even when it refuses. A
      // refused decoder's leftover must not appear in the later result.
      zeroed = zeroed && *out == 0;
      *out = -1;
      // Refusing with 2 instead of 0 checks how the flag is read: a plain non-zero test would take
      // it as success.
      return quarn_bool(c.accepting <= 0 ? 1 : 2);  // only the lowest bit counts
    };
    core.decodeFloat = [&](CoreHandle, float* out) {
      zeroed = zeroed && *out == 0.0f;
      *out = 1.5f;
      return quarn_bool(c.accepting <= 1);
    };
    core.decodeDouble = [&](CoreHandle, double* out) {
      zeroed = zeroed && *out == 0.0;
      *out = 2.25;
      return quarn_bool(c.accepting <= 2);
    };
    // The string decoder has no separate flag: a null pointer is its refusal.
    core.decodeString = [&](CoreHandle) { return c.accepting <= 3 ? "text" : nullptr; };
    core.clearCalls();
    // Empties the value of the previous row, so a callable that did not run fails the type check
    // instead of passing on an old value.
    received.reset();

    core.invoker1(1, fake::handle(9));

    EXPECT_TRUE(zeroed);
    ASSERT_EQ(received.type(), c.type);
    EXPECT_EQ(core.calls(), c.calls);
    switch (c.accepting) {
      // The 32-bit -1 must arrive as -1; widening it as unsigned would give 4294967295.
      case 0: EXPECT_EQ(std::any_cast<std::int64_t>(received), -1); break;  // sign-extended
      case 1: EXPECT_EQ(std::any_cast<float>(received), 1.5f); break;
      case 2: EXPECT_EQ(std::any_cast<double>(received), 2.25); break;
      case 3: EXPECT_EQ(std::any_cast<std::string>(received), "text"); break;
      default: {
        auto object = std::any_cast<std::shared_ptr<QuarnObject>>(received);
        EXPECT_EQ(object->cppHandle(), fake::handle(9));
        // typeid reports the dynamic type through a reference to a polymorphic class, so this
        // proves a plain QuarnObject and not a derived wrapper.
        const QuarnObject& decoded = *object;
        EXPECT_EQ(typeid(decoded), typeid(QuarnObject));
      }
    }
  }
}

TEST_F(SwiftCallbackContract, DecodedObjectOwnsItsOwnReferenceWhichGoesWithTheValue) {
  (void)SwiftCallback1::create([](Any) {});
  core.clearCalls();
  // No decoder is scripted, so the handle falls through to the registry and arrives as an object.
  // The callable ignores it, and the value is gone by the time the invoker returns.
  core.invoker1(1, fake::handle(30));
  // Retained once on decode, released once when the callable's value is dropped.
  EXPECT_EQ(core.count("quarn_handle_retain"), 1u);
  EXPECT_EQ(core.callsTo("quarn_handle_release"), Calls{"quarn_handle_release(h30)"});
}

TEST_F(SwiftCallbackContract, ObjectWithoutApplicationReferenceStaysRegisteredAndOwnsItsHandle) {
  int runs = 0;
  std::weak_ptr<SwiftCallback> weak;
  {
    auto callback = SwiftCallback::create([&] { ++runs; });
    // The block ends the application's only strong reference, while the weak pointer lets the test
    // see whether the object survives without adding an owner.
    weak = callback;
  }
  core.invoker1(1, nullptr);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(weak.expired());
  // No release means that the object still owns its core handle: the core can go on firing this id
  // after the application has let go.
  EXPECT_EQ(core.count("quarn_handle_release"), 0u);
}

TEST_F(SwiftCallbackContract, SameCallableMakesTwoRegistrationsWithTwoIds) {
  int runs = 0;
  // Stored in a variable so that both registrations receive the same callable. The id belongs to
  // the callback object, so firing 1 and 2 runs it once each.
  const std::function<void()> counting = [&] { ++runs; };
  (void)SwiftCallback::create(counting);
  (void)SwiftCallback::create(counting);
  core.invoker1(1, nullptr);
  core.invoker1(2, nullptr);
  EXPECT_EQ(runs, 2);
}

using SwiftCallbackContractDeathTest = SwiftCallbackContract;

TEST_F(SwiftCallbackContractDeathTest, TwoAndThreeArgumentCallbacksStopWhenFiredWithOneArgument) {
  (void)SwiftCallback2::create([](Any, Any) {});
  (void)SwiftCallback3::create([](Any, Any, Any) {});
  // The entry is found here, unlike an unknown id, but its class cannot run with one argument.
  // That is fatal, whereas a mismatch on the two- and three-argument entry points is ignored.
  EXPECT_DEATH(core.invoker1(1, fake::handle(5)),
               "QuarnCore fatal error: SwiftCallback2 requires invoke2arg, not invoke");
  EXPECT_DEATH(core.invoker1(2, fake::handle(5)),
               "QuarnCore fatal error: SwiftCallback3 requires invoke3arg, not invoke");
}

TEST_F(SwiftCallbackContractDeathTest, CoreWithoutCallbackObjectStopsTheProcess) {
  // With no core object there is no id to register under, so creation must stop the process
  // instead of returning an unusable callback.
  core.failCreate = {"quarn_swiftcallback_create"};
  EXPECT_DEATH((void)SwiftCallback::create([] {}), "quarn_swiftcallback_create returned no object");
}
