// SPDX-License-Identifier: MIT
// The operations that read a map or walk it, checked against the model.
#include "Interpreter.hpp"

#include <sstream>

namespace quarn::model {

// Reads one key through one of four access forms. The form never changes the expectation: each
// result is checked against the model's entry for k.effective, and a null from find() means the
// key has none.
void Runner::State::read() {
  std::size_t const s = slot();
  Key const k = key(s);
  std::uint32_t const form = pick(4);
  count("read");
  describeKey(s, k);
  VarMap& map = *maps[s];
  // The declared return type turns each branch into an Any inside the lambda, so the four forms
  // come out as one type and nothing tied to map[key] leaves it.
  Any const got = withKey(k.bytes, k.form, [&](auto key) -> Any {
    switch (form) {
      case 0: return map.get(key);
      case 1: return map[key];
      case 2: return std::as_const(map)[key];
      default: return map[key].value();
    }
  });
  checkRead(got, models[s].find(k.effective), "read");
}

void Runner::State::contains() {
  std::size_t const s = slot();
  Key const k = key(s);
  count("contains");
  describeKey(s, k);
  bool const got = withKey(k.bytes, k.form, [&](auto key) { return maps[s]->contains(key); });
  // The model drops an entry when an empty value is stored (see storeEmpty), so having an entry
  // and being contained are the same thing here.
  if (got != (models[s].find(k.effective) != nullptr)) {
    fail(std::string("contains gave ") + (got ? "true" : "false"));
  }
}

void Runner::State::inspect() {
  std::size_t const s = slot();
  count("inspect");
  operation += " map " + std::to_string(s);
  const VarMap& map = *maps[s];
  // With two entries in the model this is "VarMap(count: 2)"; description() and the stream
  // operator must both give exactly that text.
  std::string const expected = "VarMap(count: " + std::to_string(models[s].entries.size()) + ")";
  std::ostringstream streamed;
  streamed << map;
  if (map.description() != expected || streamed.str() != expected) {
    fail("description " + map.description() + " / " + streamed.str() + ", expected " + expected);
  }
}

// Checks one walk's entries against the model's current state.
void Runner::State::checkWalk(const std::vector<VarMapEntry>& walked,
                              const std::vector<std::string>& keys, std::size_t s,
                              const std::string& what) {
  // Equal sizes keep walked[i] in range in the loop below, so a difference has to return here.
  if (walked.size() != keys.size()) {
    fail(what + ": " + std::to_string(walked.size()) + " entries, expected " +
         std::to_string(keys.size()));
    return;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Keys are compared by position, so the walk must follow the order of the model's keys(). One
    // missing key would shift those after it, hence the stop at the first difference.
    if (walked[i].key != keys[i]) {
      fail(what + ": entry " + std::to_string(i) + " has key " + escaped(walked[i].key) +
           ", expected " + escaped(keys[i]));
      return;
    }
    // find() gives null for a key that was removed after the walk began, as iterateWhileMutating
    // does; checkRead then gets no entry to expect.
    checkRead(walked[i].value, models[s].find(keys[i]), what + " [" + escaped(keys[i]) + "]");
  }
}

void Runner::State::iterate() {
  std::size_t const s = slot();
  std::uint32_t const form = pick(3);
  count("iterate");
  operation += " map " + std::to_string(s) + " form " + std::to_string(form);
  std::vector<std::string> const keys = models[s].keys();
  std::vector<VarMapEntry> walked;
  if (form == 0) {
    for (const auto& [key, value] : *maps[s]) walked.push_back(VarMapEntry{key, value});
    checkWalk(walked, keys, s, "range-for");
    return;
  }
  VarMapIterator it = maps[s]->makeIterator();
  if (form == 1) {
    while (auto entry = it.next()) walked.push_back(std::move(*entry));
    // The loop ended on an empty result; asking once more checks that the end is lasting.
    if (it.next().has_value()) fail("an iterator past its end yielded again");
    checkWalk(walked, keys, s, "makeIterator");
    return;
  }
  // A copy taken midway continues from the same place, independently.
  std::size_t const split = keys.empty() ? 0 : pick(static_cast<std::uint32_t>(keys.size()));
  // The split is below the number of keys, so on a map that isn't empty at least one entry is left
  // for both iterators. An empty map takes 0 without a draw, since a draw needs a range of at
  // least 1.
  for (std::size_t i = 0; i < split; ++i) {
    if (auto entry = it.next()) walked.push_back(std::move(*entry));
  }
  // The copy is made before either iterator goes on, and walkedCopy starts with the entries
  // already seen. With 5 keys and a split of 2, both lists share 2 entries and each then gains 3
  // from its own iterator, so each must pass as a full walk.
  VarMapIterator copy = it;
  std::vector<VarMapEntry> walkedCopy = walked;
  while (auto entry = it.next()) walked.push_back(std::move(*entry));
  while (auto entry = copy.next()) walkedCopy.push_back(std::move(*entry));
  checkWalk(walked, keys, s, "original iterator");
  checkWalk(walkedCopy, keys, s, "copied iterator");
}

// The walk sees the keys of the moment it started, each value as it is when visited.
void Runner::State::iterateWhileMutating() {
  std::size_t const s = slot();
  std::uint32_t const change = pick(4);
  Key const k = key(s);
  count("iterate while changing");
  operation += " change " + std::to_string(change);
  describeKey(s, k);
  // The keys and the iterator are both taken before the change. If the map holds a and b and b is
  // removed, the walk must still yield both, with b checked against no entry; a key added by the
  // change must not appear.
  std::vector<std::string> const keys = models[s].keys();
  VarMapIterator it = maps[s]->makeIterator();
  VarMap& map = *maps[s];
  withKey(k.bytes, k.form, [&](auto key) {
    switch (change) {
      case 0: map.remove(key); break;
      case 1: map.set(key, std::int64_t{42}); break;
      case 2: map.set(key, std::string("fresh")); break;
      default: map.clear(); break;
    }
  });
  // The model gets the same change before the walk is drained, because checkWalk looks up current
  // values: an existing key set to 42 must be visited as 42.
  ModelMap& model = models[s];
  switch (change) {
    case 0: model.remove(k.effective); break;
    case 1: {
      Stored stored;
      stored.kind = Stored::Kind::int64;
      stored.integer = 42;
      stored.typeName = detail::Int64Kind::kCoreTypeName;
      model.set(k.effective, std::move(stored));
      break;
    }
    case 2: {
      Stored stored;
      stored.kind = Stored::Kind::text;
      stored.text = "fresh";
      stored.typeName = detail::TextKind::kCoreTypeName;
      model.set(k.effective, std::move(stored));
      break;
    }
    default: model.entries.clear(); break;
  }
  std::vector<VarMapEntry> walked;
  while (auto entry = it.next()) walked.push_back(std::move(*entry));
  checkWalk(walked, keys, s, "walk after a change");
  // Operations that change a map record its slot here; the plain reads above do not.
  touched.push_back(s);
}

}  // namespace quarn::model
