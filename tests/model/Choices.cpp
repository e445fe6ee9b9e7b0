// SPDX-License-Identifier: MIT
// The interpreter's choices: keys, numbers, texts, fixtures and the arguments of an
// invocation, each drawn from the source in a fixed order.
#include "Interpreter.hpp"

#include <bit>
#include <limits>
#include <type_traits>

namespace quarn::model {
namespace {

// Keys that make trouble, besides the texts a source makes up and the keys already stored.
const std::vector<std::string>& keyPool() {
  static const std::vector<std::string> keys{
      "",
      "a",
      "b",
      "ab",
      std::string("a\0b", 3),  // the core sees "a"
      std::string("\0z", 2),   // the core sees ""
      "\xff\xfe",
      "\xc3\xa9",
      "\xc3",
      std::string(63, 'k'),  // the longest key the binding copies on its stack, with the NUL
      std::string(64, 'k'),
      std::string(65, 'k'),
      std::string(5000, 'L'),
      "key with spaces",
  };
  return keys;
}

}  // namespace

Runner::State::Key Runner::State::key(std::size_t slotIndex) {
  Key k;
  std::uint32_t const choice = pick(8);
  const ModelMap& model = models[slotIndex];
  if (choice < 2) {
    k.bytes = source->text();
  } else if (choice < 5 || model.entries.empty()) {
    k.bytes = keyPool()[pick(static_cast<std::uint32_t>(keyPool().size()))];
  } else {
    k.bytes = model.entries[pick(static_cast<std::uint32_t>(model.entries.size()))].first;
    if (pick(4) == 0) k.bytes += std::string("\0tail", 5);  // the core must not see this
  }
  k.effective = cutAtNul(k.bytes);
  k.form = pick(3);
  return k;
}

std::int64_t Runner::State::integer() {
  switch (pick(6)) {
    case 0: return 0;
    case 1: return 1;
    case 2: return -1;
    case 3: return std::numeric_limits<std::int32_t>::min();
    case 4: return std::numeric_limits<std::int32_t>::max();
    default: return static_cast<std::int32_t>(source->bits32());
  }
}

float Runner::State::number32() {
  switch (pick(7)) {
    case 0: return 0.0f;
    case 1: return -0.0f;
    case 2: return 1.5f;
    case 3: return std::numeric_limits<float>::quiet_NaN();
    case 4: return -std::numeric_limits<float>::infinity();
    case 5: return std::numeric_limits<float>::denorm_min();
    default: return std::bit_cast<float>(source->bits32());
  }
}

double Runner::State::number64() {
  switch (pick(6)) {
    case 0: return 0.0;
    case 1: return -0.0;
    case 2: return 0.1;
    case 3: return std::numeric_limits<double>::quiet_NaN();
    case 4: return std::numeric_limits<double>::max();
    default: {
      std::uint64_t const high = source->bits32();
      return std::bit_cast<double>(high << 32 | source->bits32());
    }
  }
}

std::string Runner::State::string() {
  if (pick(3) == 0) return keyPool()[pick(static_cast<std::uint32_t>(keyPool().size()))];
  return source->text();
}

Stored Runner::State::fixtureStored(std::uint32_t index) {
  Stored stored;
  withFixture(index, [&](const auto& object) {
    *stored.handle = object->cppHandle();
    stored.typeName = object->typeName();
    stored.className = classOf(*object);
  });
  static constexpr std::array<Shape, 4> pooledShapes{Shape::none, Shape::any1, Shape::any2,
                                                     Shape::any3};
  if (index >= 6) {
    stored.kind = Stored::Kind::callback;
    stored.shape = pooledShapes[index - 6];
    stored.token = poolToken + (index - 6);
  }
  return stored;
}

// Filled in place: its views point into its own text.
// `kind` picks the kind of argument; past the last kind, the source does.
void Runner::State::argument(Arg& arg, bool mayBeReference, std::uint32_t kind) {
  switch (kind < 9 ? kind : pick(mayBeReference ? 9 : 8)) {
    case 0: {
      std::int64_t const v = integer();
      arg.expected = ofInt(v);
      arg.shown = "int " + std::to_string(v);
      if (pick(4) == 0) {
        // Encoded by the application and adopted: the invocation only borrows it, and the
        // wrapper gives its one reference back when the argument goes.
        auto adopted = QuarnObject::create(quarn_encode_int(static_cast<std::int32_t>(v)));
        arg.any = adopted;
        arg.typed = adopted;
        arg.shown += " adopted";
      } else {
        arg.any = v;
        arg.typed = v;
      }
      break;
    }
    case 1: {
      float const v = number32();
      arg.any = v;
      arg.typed = v;
      arg.expected = ofFloat(v);
      arg.shown = "float";
      break;
    }
    case 2: {
      double const v = number64();
      arg.any = v;
      arg.typed = v;
      arg.expected = ofDouble(v);
      arg.shown = "double";
      break;
    }
    case 3:
    case 4: {
      arg.text = string();
      arg.expected = ofText(cutAtNul(arg.text));
      std::uint32_t const form = pick(3);
      arg.shown = "string " + escaped(arg.text) + " form " + std::to_string(form);
      if (form == 0) {
        arg.any = arg.text;
        arg.typed = arg.text;
      } else if (form == 1) {
        arg.any = arg.text.c_str();
        arg.typed = arg.text.c_str();
      } else {
        arg.any = std::string_view(arg.text);
        arg.typed = std::string_view(arg.text);
      }
      break;
    }
    case 5:
    case 6: {
      std::uint32_t const index = pick(fixtureCount);
      arg.shown = "fixture " + std::to_string(index);
      Stored const stored = fixtureStored(index);
      arg.expected = decoded(stored, *stored.handle);
      withFixture(index, [&](const auto& object) {
        arg.any = object;
        using Ptr = std::decay_t<decltype(object)>;
        if constexpr (std::is_constructible_v<Arg::Typed, Ptr>) {
          arg.typed = object;
        } else if constexpr (std::is_same_v<Ptr, std::shared_ptr<vec4>>) {
          arg.typed = std::shared_ptr<const vec4>(object);
        } else {
          arg.typed = std::static_pointer_cast<QuarnObject>(object);
        }
      });
      break;
    }
    default: {
      // A value read from a map, passed back in; or the `map[key]` itself.
      std::size_t const s = slot();
      const ModelMap& model = models[s];
      if (model.entries.empty()) {
        arg.any = std::int64_t{7};
        arg.typed = std::int64_t{7};
        arg.expected = ofInt(7);
        arg.shown = "int 7 (map " + std::to_string(s) + " is empty)";
        break;
      }
      const auto& [key, stored] =
          model.entries[pick(static_cast<std::uint32_t>(model.entries.size()))];
      Any const value = maps[s]->get(key);
      checkRead(value, &stored, "argument read");
      auto const* object = std::any_cast<std::shared_ptr<QuarnObject>>(&value);
      CoreHandle const handle = object != nullptr && *object ? (*object)->cppHandle() : nullptr;
      arg.expected = decoded(stored, handle);
      arg.shown = "map " + std::to_string(s) + " value of " + escaped(key);
      if (object != nullptr) {
        arg.any = value;
        arg.typed = *object;
      } else {
        arg.any = std::int64_t{7};  // after a mismatch, already reported
        arg.typed = std::int64_t{7};
        arg.expected = ofInt(7);
      }
      if (mayBeReference && pick(2) == 0) {
        arg.referenceSlot = s;
        arg.referenceKey = key;
        arg.shown += " as map[key]";
      }
      break;
    }
  }
}

}  // namespace quarn::model
