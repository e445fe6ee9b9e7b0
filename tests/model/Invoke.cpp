// SPDX-License-Identifier: MIT
// Invocation: aimed mostly at a stored callable, with arguments of every kind and form, typed
// or as Any; the model says which callable runs with what, or which warning is printed.
#include "Interpreter.hpp"

namespace quarn::model {
namespace {

template <class N, class... A>
void call(const VarMap& map, N name, A&&... args) {
  map.invokeNamedCallback(name, std::forward<A>(args)...);
}

// Turns the run-time size of args into a compile-time argument count, with every argument passed
// as an Any. The default case passes exactly three, so args must not hold more; invoke() draws an
// arity of 3 at most.
template <class N>
void callAllAny(const VarMap& map, N name, std::vector<Arg>& args) {
  switch (args.size()) {
    case 0: call(map, name); break;
    case 1: call(map, name, args[0].any); break;
    case 2: call(map, name, args[0].any, args[1].any); break;
    default: call(map, name, args[0].any, args[1].any, args[2].any); break;
  }
}

// Passes the first argument in its own static type and the others as Any. args[0] still counts
// towards the size although first stands in for it, so args must not be empty: a size of 0 would
// fall into the default case and index past the end.
template <class N, class First>
void callRest(const VarMap& map, N name, First&& first, std::vector<Arg>& args) {
  switch (args.size()) {
    case 1: call(map, name, std::forward<First>(first)); break;
    case 2: call(map, name, std::forward<First>(first), args[1].any); break;
    default: call(map, name, std::forward<First>(first), args[1].any, args[2].any); break;
  }
}

template <class N>
void callTyped(const std::array<std::shared_ptr<VarMap>, mapSlots>& maps, const VarMap& map, N name,
               std::vector<Arg>& args) {
  // A referenceSlot below mapSlots means the argument is a map subscript expression, handed over
  // as operator[] returns it and not read into an Any first. Otherwise the variant's current
  // alternative is passed as an lvalue of its own type.
  if (args[0].referenceSlot < mapSlots) {
    callRest(map, name, (*maps[args[0].referenceSlot])[args[0].referenceKey], args);
    return;
  }
  std::visit([&](auto& first) { callRest(map, name, first, args); }, args[0].typed);
}

// The argument kind a shape's adapter takes, for argument().
std::uint32_t fittingKind(Shape shape) {
  switch (shape) {
    case Shape::int64: return 0;
    case Shape::float32: return 1;
    case Shape::float64: return 2;
    case Shape::text: return 3;
    case Shape::object: return 5;
    // The same value invoke() passes for the later arguments and for a first argument it does not
    // steer.
    default: return 9;
  }
}

std::uint32_t fittingArity(Shape shape) {
  switch (shape) {
    case Shape::none: return 0;
    case Shape::any2: return 2;
    case Shape::any3: return 3;
    default: return 1;
  }
}

}  // namespace

// Picks a target and arguments, writes what the model predicts into expectedCalls and
// expectedOutput, and only then makes the real call. step() compares both predictions with what
// was logged and printed, so they must be complete before this returns.
void Runner::State::invoke() {
  std::size_t const s = slot();
  // Mostly aimed at a stored callable, with the arity and argument kind it takes; else any
  // key, arity and arguments.
  Key k;
  std::vector<std::size_t> callables;
  for (std::size_t i = 0; i < models[s].entries.size(); ++i) {
    if (models[s].entries[i].second.kind == Stored::Kind::callback) callables.push_back(i);
  }
  // With no callback stored, the pick is not drawn at all; otherwise three of its four outcomes
  // aim at one.
  bool const aimed = !callables.empty() && pick(4) != 0;
  if (aimed) {
    k.bytes =
        models[s].entries[callables[pick(static_cast<std::uint32_t>(callables.size()))]].first;
    // Model entries are filed under effective keys, so the bytes taken from one need no further
    // conversion.
    k.effective = k.bytes;
    k.form = pick(3);
  } else {
    k = key(s);
  }
  const Stored* target = models[s].find(k.effective);
  Shape const shape =
      target != nullptr && target->kind == Stored::Kind::callback ? target->shape : Shape::none;
  // An aimed call gets the fitting arity on three outcomes of four. For an any2 target that is 2,
  // while the fourth outcome draws anything from 0 to 3 and so also covers mismatches.
  std::uint32_t const arity = aimed && pick(4) != 0 ? fittingArity(shape) : pick(4);
  // callTyped() reads args[0], so a call without arguments must not be typed.
  bool const typed = arity > 0 && pick(2) == 0;
  std::uint32_t const firstKind = aimed && pick(2) == 0 ? fittingKind(shape) : 9;
  std::vector<Arg> args(arity);
  for (std::uint32_t i = 0; i < arity; ++i) {
    argument(args[i], typed && i == 0, i == 0 ? firstKind : 9);
  }
  count("invoke");
  describeKey(s, k);
  operation += " arity " + std::to_string(arity) + (typed ? " typed" : " as Any") + " with";
  for (const Arg& arg : args) operation += " (" + arg.shown + ")";

  // What the model says happens.
  const Stored* stored = models[s].find(k.effective);
  if (stored != nullptr && stored->kind == Stored::Kind::callback) {
    Shape const shape = stored->shape;
    // Returning here leaves both predictions empty, as step() set them, and the call is neither
    // made nor counted in figures.invocations.
    if (arity <= 1 && (shape == Shape::any2 || shape == Shape::any3)) {
      // Fired through the one-argument path, these stop the process by design.
      ++figures.operations["invoke skipped (would stop the process)"];
      return;
    }
    if (arity <= 1) {
      // Shape none is tested first because it runs with or without an argument, and an argument
      // given to it is dropped: arity 1 still expects a call with an empty list. For the other
      // shapes, arity 0 means a warning and no call.
      if (shape == Shape::none) {
        expectedCalls.push_back(Received{stored->token, {}});
      } else if (arity == 0) {
        expectedOutput += "Warning: SwiftCallback1 invoked without argument\n";
      } else if (adapterAccepts(shape, args[0].expected.kind)) {
        expectedCalls.push_back(Received{stored->token, {args[0].expected}});
      } else {
        expectedOutput += std::string("Warning: callable taking ") + adapterKind(shape) +
                          " was given " + kindWord(args[0].expected) + "; not run\n";
      }
    } else if ((arity == 2 && shape == Shape::any2) || (arity == 3 && shape == Shape::any3)) {
      // Two or three arguments run a callable only on an exact match. Arity 2 on an any3 or int64
      // shape expects neither a call nor a warning.
      Received call{stored->token, {}};
      for (const Arg& arg : args) call.args.push_back(arg.expected);
      expectedCalls.push_back(std::move(call));
    }
  }

  // A throwing callable's exception comes out of invokeNamedCallback once the core is done.
  bool const throws = !expectedCalls.empty() && stored->throws;
  ++figures.invocations;
  const VarMap& map = *maps[s];
  try {
    withKey(k.bytes, k.form, [&](auto name) {
      if (typed) {
        callTyped(maps, map, name, args);
      } else {
        callAllAny(map, name, args);
      }
    });
    if (throws) fail("the callable's exception did not come out of invokeNamedCallback");
  } catch (const Thrown& thrown) {
    ++figures.operations["invoke rethrew the callable's exception"];
    // When throws is true, stored cannot be null, because a call was predicted from it; the order
    // of the test keeps stored->token from being read otherwise.
    if (!throws || thrown.token != stored->token) {
      fail("invokeNamedCallback threw the exception of callable " + std::to_string(thrown.token));
    }
  }
}

}  // namespace quarn::model
