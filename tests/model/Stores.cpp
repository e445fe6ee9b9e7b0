// SPDX-License-Identifier: MIT
// The operations that change a map, applied to the binding and to the model alike.
#include "Interpreter.hpp"

#include <bit>
#include <type_traits>

namespace quarn::model {

// Stores a shared object in one of five ways: as its own pointer type, wrapped in Any, wrapped as
// a base pointer, by subscript, or as a pointer to const. The model records the same
// fixtureStored(index) for all of them, so the static type and constness at the call must make no
// difference to what is read back.
void Runner::State::storeObject() {
  std::size_t const s = slot();
  Key const k = key(s);
  std::uint32_t const index = pick(fixtureCount);
  std::uint32_t const form = pick(5);
  count("store object");
  describeKey(s, k);
  operation += " fixture " + std::to_string(index) + " form " + std::to_string(form);
  VarMap& map = *maps[s];
  // The lambda is generic because each fixture arrives with its own pointer type; T is recovered
  // from it to build the pointer to const in the last form.
  withFixture(index, [&](const auto& object) {
    using Ptr = std::decay_t<decltype(object)>;
    using T = typename Ptr::element_type;
    withKey(k.bytes, k.form, [&](auto key) {
      switch (form) {
        case 0: map.set(key, object); break;
        case 1: map.set(key, Any(object)); break;
        case 2: map.set(key, Any(std::static_pointer_cast<QuarnObject>(object))); break;
        case 3: map[key] = object; break;
        default: map.set(key, std::shared_ptr<const T>(object)); break;
      }
    });
  });
  models[s].set(k.effective, fixtureStored(index));
  touched.push_back(s);
}

// Draws a kind and a form, then the value itself inside the chosen branch. Each branch writes to
// the binding and fills in stored, and the model is updated once after the switch.
void Runner::State::storeValue() {
  std::size_t const s = slot();
  Key const k = key(s);
  std::uint32_t const kind = pick(4);
  std::uint32_t const form = pick(4);
  VarMap& map = *maps[s];
  Stored stored;
  count("store value");
  describeKey(s, k);
  switch (kind) {
    case 0: {
      std::int64_t const v = integer();
      operation += " int " + std::to_string(v);
      withKey(k.bytes, k.form, [&](auto key) {
        // Forms 2 and 3 both take the subscript, so half of the draws go that way.
        switch (form) {
          case 0: map.set(key, v); break;
          case 1: map.set(key, Any(v)); break;
          default: map[key] = v; break;
        }
      });
      stored.kind = Stored::Kind::int64;
      stored.integer = v;
      stored.typeName = detail::Int64Kind::kCoreTypeName;
      break;
    }
    case 1: {
      float const v = number32();
      operation += " float";
      withKey(k.bytes, k.form, [&](auto key) {
        // Floats go plain through set and wrapped through the subscript; the double branch does
        // the reverse, so between them both ways meet both spellings.
        if (form % 2 == 0) {
          map.set(key, v);
        } else {
          map[key] = Any(v);
        }
      });
      stored.kind = Stored::Kind::float32;
      // Bits are kept instead of the number because a NaN never equals itself and -0.0 equals 0.0;
      // neither could be checked with ==.
      stored.floatBits = std::bit_cast<std::uint32_t>(v);
      stored.typeName = detail::Float32Kind::kCoreTypeName;
      break;
    }
    case 2: {
      double const v = number64();
      operation += " double";
      withKey(k.bytes, k.form, [&](auto key) {
        if (form % 2 == 0) {
          map.set(key, Any(v));
        } else {
          map[key] = v;
        }
      });
      stored.kind = Stored::Kind::float64;
      stored.doubleBits = std::bit_cast<std::uint64_t>(v);
      stored.typeName = detail::Float64Kind::kCoreTypeName;
      break;
    }
    default: {
      std::string const v = string();
      std::uint32_t const textForm = pick(6);
      operation += " string " + escaped(v) + " (form " + std::to_string(textForm) + ")";
      withKey(k.bytes, k.form, [&](auto key) {
        switch (textForm) {
          case 0: map.set(key, v); break;
          case 1: map.set(key, Any(v)); break;
          case 2: map.set(key, v.c_str()); break;
          case 3: map.set(key, std::string_view(v)); break;
          case 4: map.set(key, Any(std::string_view(v))); break;
          default: map[key] = Any(v.c_str()); break;
        }
      });
      stored.kind = Stored::Kind::text;
      // Two of the forms pass v.c_str(), which ends at the first NUL, and one expectation serves
      // all six. The model therefore keeps the cut text: the bytes a, b, NUL, c are expected back
      // as "ab".
      stored.text = cutAtNul(v);
      stored.typeName = detail::TextKind::kCoreTypeName;
      break;
    }
  }
  models[s].set(k.effective, std::move(stored));
  touched.push_back(s);
}

void Runner::State::storeCallableOp() {
  std::size_t const s = slot();
  Key const k = key(s);
  auto const shape = static_cast<Shape>(pick(shapeCount));
  std::uint32_t const form = pick(callableForms);
  count("store callable");
  describeKey(s, k);
  operation += std::string(" shape ") + nameOf(shape) + " form " + std::to_string(form);
  // Only fresh callables count towards the limit: with a limit of 2 the third store and those
  // after it use the pool. The default limit is the largest std::size_t, so such a run stays on
  // the other branch.
  if (freshCallables >= limits.freshCallables) {
    // Past the limit: the pooled callback object of the shape's class, stored as an object.
    std::uint32_t const pooled = shape == Shape::none   ? 6
                                 : shape == Shape::any2 ? 8
                                 : shape == Shape::any3 ? 9
                                                        : 7;
    operation += " (pooled)";
    withFixture(pooled, [&](const auto& object) {
      withKey(k.bytes, k.form, [&](auto key) { maps[s]->set(key, object); });
    });
    models[s].set(k.effective, fixtureStored(pooled));
  } else {
    // Each fresh callable takes a new token, but the model keeps the number storeCallableOfShape
    // returns, as that is what a later run is checked against.
    std::int64_t const token = nextToken++;
    std::int64_t const logged = storeCallableOfShape(shape, *maps[s], k.bytes, k.form, form, token);
    // This counter is the one held against the limit; callbacksMade is the figure reported for the
    // run.
    ++freshCallables;
    ++figures.callbacksMade;
    Stored stored;
    stored.kind = Stored::Kind::callback;
    stored.typeName = "quarn::SwiftCallback";
    stored.shape = shape;
    stored.token = logged;
    stored.throws = throwsWhenRun(form);
    models[s].set(k.effective, std::move(stored));
  }
  touched.push_back(s);
}

// Six ways to store nothing, plus a plain remove. All must leave the key without an entry, whether
// or not it had one before, so the model simply removes it.
void Runner::State::storeEmpty() {
  std::size_t const s = slot();
  Key const k = key(s);
  std::uint32_t const form = pick(7);
  count("store empty");
  describeKey(s, k);
  operation += " form " + std::to_string(form);
  VarMap& map = *maps[s];
  withKey(k.bytes, k.form, [&](auto key) {
    switch (form) {
      case 0: map.set(key, Any()); break;
      case 1: map[key] = {}; break;
      case 2: map.set(key, nullptr); break;
      case 3: map.set(key, std::nullopt); break;
      case 4: map.set(key, std::shared_ptr<vec3>()); break;
      // This Any is not empty itself: it holds a null pointer, which must still count as no value.
      case 5: map.set(key, Any(std::shared_ptr<QuarnObject>())); break;
      default: map.remove(key); break;
    }
  });
  models[s].remove(k.effective);
  touched.push_back(s);
}

// Copies a value straight from one subscript to another. The slots and keys are drawn
// independently, so source and target may be the same map or even the same entry.
void Runner::State::copyEntry() {
  std::size_t const to = slot();
  Key const k = key(to);
  std::size_t const from = slot();
  Key const j = key(from);
  count("copy entry");
  describeKey(to, k);
  operation += " from";
  describeKey(from, j);
  VarMap& target = *maps[to];
  VarMap& origin = *maps[from];
  withKey(k.bytes, k.form, [&](auto key) {
    withKey(j.bytes, j.form, [&](auto other) { target[key] = origin[other]; });
  });
  if (const Stored* stored = models[from].find(j.effective)) {
    // The entry is copied before set() because stored points into models[from], which may be the
    // very model that set() is about to change.
    Stored copy = *stored;
    models[to].set(k.effective, std::move(copy));
  } else {
    // Assigning from a key without an entry acts like storing an empty value: the target's old
    // entry goes.
    models[to].remove(k.effective);
  }
  // Only the target is recorded, as the source is just read.
  touched.push_back(to);
}

void Runner::State::clear() {
  std::size_t const s = slot();
  count("clear");
  operation += " map " + std::to_string(s);
  // Empties the map in place, so the slot keeps its VarMap object; replaceMap swaps in a new one
  // instead.
  maps[s]->clear();
  models[s].entries.clear();
  touched.push_back(s);
}

void Runner::State::clone() {
  std::size_t const from = slot();
  std::size_t const to = slot();
  count("clone");
  operation += " map " + std::to_string(from) + " into slot " + std::to_string(to);
  std::shared_ptr<VarMap> copy = maps[from]->clone();
  // If clone handed back the same object, two slots would share one map and a change to one would
  // show in the other, while their models stay separate.
  if (copy == maps[from]) fail("clone returned the receiver");
  maps[to] = std::move(copy);  // the slot's old wrapper goes here
  // Both slots may be the same; the clone then replaces its own source and the expected entries
  // stay as they were.
  models[to] = models[from];
  touched.push_back(to);
}

void Runner::State::replaceMap() {
  std::size_t const s = slot();
  count("new map");
  operation += " slot " + std::to_string(s);
  // The assignment lets go of the slot's previous map, whatever it held, so the model starts again
  // from no entries.
  maps[s] = VarMap::create();
  models[s].entries.clear();
  touched.push_back(s);
}

}  // namespace quarn::model
