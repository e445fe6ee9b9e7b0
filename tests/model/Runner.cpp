// SPDX-License-Identifier: MIT
// Checking: standard output captured and compared with the model's warnings, reads compared
// with the stored values, every map compared after each step, and the live objects at the end.
#include "Interpreter.hpp"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <limits>

namespace quarn::model {

// Redirects standard output into a temporary file that all captures share. The file is emptied on
// each construction, so two captures must not be alive at the same time.
StdoutCapture::StdoutCapture() {
  static std::FILE* const shared = std::tmpfile();
  file_ = shared;
  // Text buffered before the redirection belongs to the real standard output and has to leave the
  // buffer before the descriptor is swapped.
  std::fflush(stdout);
  // Standard output will share the file's offset: back to the start of an empty file.
  if (file_ != nullptr && ::ftruncate(::fileno(file_), 0) == 0 &&
      ::lseek(::fileno(file_), 0, SEEK_SET) == 0) {
    // Keeps the original standard output for the destructor to restore. take() also uses this
    // descriptor to tell whether the redirection took place.
    saved_ = ::dup(STDOUT_FILENO);
    if (saved_ >= 0) ::dup2(::fileno(file_), STDOUT_FILENO);
  }
}

StdoutCapture::~StdoutCapture() {
  // Flushed while the descriptor still points at the file, so captured text does not spill onto
  // the real standard output.
  std::fflush(stdout);
  if (saved_ >= 0) {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
}

// Returns only what was printed since the previous call, because offset_ carries on from where
// that one stopped. Without a redirection the result is empty.
std::string StdoutCapture::take() {
  std::fflush(stdout);
  std::string out;
  if (saved_ < 0) return out;
  char buffer[4096];
  for (;;) {
    // pread leaves the file offset alone. After dup2 that offset is shared with standard output,
    // so an ordinary read would move the place where the next output is written.
    ssize_t const n = ::pread(::fileno(file_), buffer, sizeof buffer, offset_);
    // End of file and a read error both end the loop, keeping what was read so far.
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    offset_ += n;
  }
  return out;
}

Runner::State::State(Limits l) : limits(l) {
  pool();  // made once, before the baseline, because it lives on
  // Taken before the fixtures and maps below are made, so finish() must release all of those
  // before it compares the count.
  baseline = quarn_debug_live_object_count();
  v3a = vec3::create(1.0f, 2.0f, 3.0f);
  // Values that a careless conversion would change: negative zero, a subnormal and infinity.
  v3b = vec3::create(-0.0f, 1e-40f, std::numeric_limits<float>::infinity());
  v4 = vec4::create(1.0f, 0.5f, 0.25f, -1.0f);
  m4 = mat4::translation(7.0f, 8.0f, 9.0f);
  timer = Timer::create();
  aux = VarMap::create();
  aux->set("inner", std::int64_t{1});
  for (auto& map : maps) map = VarMap::create();
  // Points into this object, so the destructor has to reset it before log goes away.
  activeLog = &log;
}

Runner::State::~State() { activeLog = nullptr; }

// Checks a read from the outside in: presence, wrapper class, type name, identity of the core
// value, then the payload. A null expected means the model has no entry, and then got must be
// empty. It returns early where the later checks would have nothing valid to work on.
void Runner::State::checkRead(const Any& got, const Stored* expected, const std::string& where) {
  if (expected == nullptr) {
    if (got.has_value()) fail(where + ": expected no value, got one");
    return;
  }
  // The pointer form of any_cast yields null on a type mismatch instead of throwing. The holder
  // and the pointer inside it are both tested before use.
  auto const* object = std::any_cast<std::shared_ptr<QuarnObject>>(&got);
  if (object == nullptr || *object == nullptr) {
    fail(where + ": expected a QuarnObject of " + expected->typeName + ", got " +
         (got.has_value() ? got.type().name() : "no value"));
    return;
  }
  if (std::string const name = classOf(**object); name != "QuarnObject") {
    fail(where + ": a read gave a " + name + ", not a plain QuarnObject");
  }
  std::string const typeName = (*object)->typeName();
  if (typeName != expected->typeName) {
    fail(where + ": type name " + typeName + ", expected " + expected->typeName);
    return;
  }
  CoreHandle const handle = (*object)->cppHandle();
  // The first read of a stored value records its core handle, and later reads must give the same
  // one. The handle is reached through a pointer, which lets it be filled in although expected is
  // const.
  if (*expected->handle == nullptr) {
    *expected->handle = handle;
  } else if (*expected->handle != handle) {
    fail(where + ": a different core value than the one stored");
  }
  std::int32_t i = 0;
  float f = 0;
  double d = 0;
  switch (expected->kind) {
    case Stored::Kind::int64:
      // Only the low bit of the decoder's result is taken as the success flag.
      if (!(quarn_try_decode_int(handle, &i) & 1u) || i != expected->integer)
        fail(where + ": int " + std::to_string(i) + ", expected " +
             std::to_string(expected->integer));
      break;
    case Stored::Kind::float32:
      // A float must be refused by the int decoder as well as accepted by its own. Comparing bits
      // tells -0.0 from 0.0 and lets a NaN match itself, neither of which == would do.
      if ((quarn_try_decode_int(handle, &i) & 1u) || !(quarn_try_decode_float(handle, &f) & 1u) ||
          std::bit_cast<std::uint32_t>(f) != expected->floatBits)
        fail(where + ": float differs from the one stored");
      break;
    case Stored::Kind::float64:
      // Likewise, a double must not decode as a float.
      if ((quarn_try_decode_float(handle, &f) & 1u) ||
          !(quarn_try_decode_double(handle, &d) & 1u) ||
          std::bit_cast<std::uint64_t>(d) != expected->doubleBits)
        fail(where + ": double differs from the one stored");
      break;
    case Stored::Kind::text: {
      const char* text = quarn_try_decode_string(handle);
      // The comparison ends at the terminating NUL of the returned text, which is why storeValue()
      // keeps the expected text cut at its first NUL.
      if (text == nullptr || expected->text != text)
        fail(where + ": string " + (text ? escaped(text) : "none") + ", expected " +
             escaped(expected->text));
      break;
    }
    // These have no payload to decode; the type name and handle checks above are the whole test.
    case Stored::Kind::object:
    case Stored::Kind::callback: break;
  }
}

// Every map's keys in order and count; for each touched map also contains and a read of
// every key.
void Runner::State::compareMaps() {
  for (std::size_t s = 0; s < mapSlots; ++s) {
    const VarMap& map = *maps[s];
    const ModelMap& model = models[s];
    std::string const where = "map " + std::to_string(s);
    std::vector<std::string> const keys = map.keys();
    // Vectors compare element by element, so the same keys in another order also fail. The return
    // skips the remaining maps.
    if (keys != model.keys()) {
      std::string got, want;
      for (const auto& k : keys) got += " " + escaped(k);
      for (const auto& k : model.keys()) want += " " + escaped(k);
      fail(where + ": keys [" + got + " ] expected [" + want + " ]");
      return;
    }
    if (map.count() != static_cast<std::int64_t>(model.entries.size()) ||
        map.isEmpty() != model.entries.empty()) {
      fail(where + ": count " + std::to_string(map.count()) + ", expected " +
           std::to_string(model.entries.size()));
      return;
    }
    // Keeps the costly read of every entry to the maps in touched; step() adds all slots on every
    // 64th step, so the others get their turn too.
    if (std::find(touched.begin(), touched.end(), s) == touched.end()) continue;
    for (const auto& [key, stored] : model.entries) {
      if (!map.contains(key)) fail(where + ": contains(" + escaped(key) + ") is false");
      checkRead(map.get(key), &stored, where + " [" + escaped(key) + "]");
    }
  }
}

// --- a step ---
std::optional<std::string> Runner::State::step(Source& from) {
  // The source is borrowed for this one step and dropped near the end. Everything cleared here is
  // per-step state, and a leftover prediction or log entry would be held against the wrong
  // operation.
  source = &from;
  failure.clear();
  expectedOutput.clear();
  expectedCalls.clear();
  touched.clear();
  log.clear();
  operation.clear();

  // Invocation and stores dominate, as in an engine's use.
  static constexpr std::array<std::pair<std::uint32_t, void (State::*)()>, 14> operations{{
      {30, &State::invoke},
      {10, &State::storeObject},
      {16, &State::storeValue},
      {18, &State::storeCallableOp},
      {6, &State::storeEmpty},
      {4, &State::copyEntry},
      {14, &State::read},
      {6, &State::contains},
      {3, &State::clear},
      {4, &State::clone},
      {2, &State::replaceMap},
      {4, &State::inspect},
      {6, &State::iterate},
      {7, &State::iterateWhileMutating},
  }};
  // Summed at compile time, so a weight can be changed without touching anything else. The weights
  // above add up to 130.
  static constexpr std::uint32_t total = [] {
    std::uint32_t sum = 0;
    for (const auto& op : operations) sum += op.first;
    return sum;
  }();
  std::uint32_t choice = pick(total);
  // Walks the table, taking off each weight until the choice falls inside one. A choice of 45
  // becomes 15 after invoke and 5 after storeObject, which is below 16, so storeValue runs.
  for (const auto& [weight, run] : operations) {
    if (choice < weight) {
      (this->*run)();
      break;
    }
    choice -= weight;
  }
  ++figures.steps;

  std::string const output = capture.take();
  if (output != expectedOutput) {
    fail("standard output " + escaped(output) + ", expected " + escaped(expectedOutput));
  }
  // Counts lines, as each predicted warning ends with one newline.
  figures.warnings += static_cast<std::uint64_t>(std::count(output.begin(), output.end(), '\n'));
  // Order, token and arguments must all match, so a call too many or too few fails as well.
  if (log != expectedCalls) {
    fail("callables received " + describe(log) + ", expected " + describe(expectedCalls));
  }
  figures.delivered += log.size();
  if (figures.steps % 64 == 0) {
    for (std::size_t s = 0; s < mapSlots; ++s) touched.push_back(s);
  }
  // Skipped after a failure, since binding and model may already disagree.
  if (failure.empty()) compareMaps();
  source = nullptr;
  if (failure.empty()) return std::nullopt;
  return failure;
}

// Must come last: it empties the map slots, and a further step would dereference null pointers.
std::optional<std::string> Runner::State::finish() {
  for (auto& map : maps) map.reset();
  for (auto& model : models) model.entries.clear();
  v3a.reset();
  v3b.reset();
  v4.reset();
  m4.reset();
  timer.reset();
  aux.reset();
  std::int64_t const live = quarn_debug_live_object_count();
  // Each freshly made callback object is expected to outlive its map. With a baseline of 12 and 30
  // callbacks made, 42 live objects are right, and both more and fewer are reported.
  std::int64_t const expected = baseline + static_cast<std::int64_t>(figures.callbacksMade);
  if (live != expected) {
    return "live core objects " + std::to_string(live) + " after the run, expected " +
           std::to_string(expected) + " (the baseline " + std::to_string(baseline) + " plus " +
           std::to_string(figures.callbacksMade) + " callback objects)";
  }
  return std::nullopt;
}

Runner::Runner(Limits limits) : state_(std::make_unique<State>(limits)) {}
Runner::~Runner() = default;

std::optional<std::string> Runner::step(Source& source) { return state_->step(source); }
std::optional<std::string> Runner::finish() { return state_->finish(); }
const Figures& Runner::figures() const noexcept { return state_->figures; }
const std::string& Runner::lastOperation() const noexcept { return state_->operation; }

}  // namespace quarn::model
