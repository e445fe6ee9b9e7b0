// SPDX-License-Identifier: MIT
#pragma once

// A plain C++ model of a VarMap and an interpreter that turns a stream of choices into VarMap
// operations, applies each to the binding (against the real core) and to the model, and
// compares the two after every step. The seeded model test and the fuzz target both drive it;
// they differ only in where the choices come from.

#include <quarn_core.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quarn::model {

/// Where the choices come from. After the source has run dry every choice is 0 and every text
/// empty, so a step started on a dry source still ends.
class Source {
public:
  virtual ~Source() = default;
  virtual bool exhausted() const = 0;
  /// A number in [0, n), n >= 1.
  virtual std::uint32_t below(std::uint32_t n) = 0;
  virtual std::uint32_t bits32() = 0;
  /// Arbitrary bytes: empty, short, around the binding's 64-byte stack buffer or thousands
  /// long, with NUL bytes and invalid UTF-8.
  virtual std::string text() = 0;
};

/// A seeded pseudo-random source that never runs dry.
class RandomSource final : public Source {
public:
  explicit RandomSource(std::uint64_t seed) : rng_(seed) {}
  bool exhausted() const override { return false; }
  std::uint32_t below(std::uint32_t n) override;
  std::uint32_t bits32() override { return static_cast<std::uint32_t>(rng_()); }
  std::string text() override;

private:
  std::mt19937_64 rng_;
};

/// A fuzzer's input, read from the front.
class ByteSource final : public Source {
public:
  ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool exhausted() const override { return pos_ >= size_; }
  std::uint32_t below(std::uint32_t n) override;
  std::uint32_t bits32() override;
  std::string text() override;

private:
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

struct Limits {
  /// Every callable stored makes a callback object that lives until the process ends; past
  /// this many in one run, a callable store stores a pooled callback object instead.
  std::size_t freshCallables = static_cast<std::size_t>(-1);
};

struct Figures {
  std::uint64_t steps = 0;
  std::uint64_t invocations = 0;  // invokeNamedCallback calls
  std::uint64_t delivered = 0;    // callable runs, each checked against the model
  std::uint64_t warnings = 0;     // warning lines, each checked against the model
  std::uint64_t callbacksMade = 0;
  std::map<std::string, std::uint64_t> operations;  // by operation name
};

class Runner {
public:
  explicit Runner(Limits limits = {});
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  /// One operation, applied to both sides and compared. The mismatch, if any.
  std::optional<std::string> step(Source& source);

  /// Drops every map and object of the run, then checks that the core's live objects are
  /// back at the count before the run plus the callback objects the run made.
  std::optional<std::string> finish();

  const Figures& figures() const noexcept;
  /// The operation of the latest step, for failure messages.
  const std::string& lastOperation() const noexcept;

private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Printable form of arbitrary bytes: \xNN escapes, long texts shortened.
std::string escaped(const std::string& bytes);

}  // namespace quarn::model
