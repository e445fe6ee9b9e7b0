// SPDX-License-Identifier: MIT
// The optional fast paths, each checked where the core has it: typed reads in place [C38] and
// the set that takes the caller's reference over [C39].
#include "Cases.hpp"
#include "Kit.hpp"

#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using TryGetInt = decltype(&quarn_varmap_try_get_int);
using TryGetFloat = decltype(&quarn_varmap_try_get_float);
using TryGetDouble = decltype(&quarn_varmap_try_get_double);
using SetTaking = decltype(&quarn_varmap_set_taking);

template <class Function>
Function lookUp(const char* name) {
  return reinterpret_cast<Function>(kit::optionalFunction(name));
}

// The kind the binding reads a value as: the first of its decoders, in its order, that
// accepts it (0 int, 1 float, 2 double, 3 string), or 4 for none.
int kindRead(CoreHandle value) {
  int32_t i = 0;
  float f = 0;
  double d = 0;
  if (quarn_try_decode_int(value, &i) & 1u) return 0;
  if (quarn_try_decode_float(value, &f) & 1u) return 1;
  if (quarn_try_decode_double(value, &d) & 1u) return 2;
  if (quarn_try_decode_string(value) != nullptr) return 3;
  return 4;
}

// One typed read under test: its kind's place in the order, and a call that reads the key
// `length` bytes at `key` into a number (the sentinel where nothing is written).
struct TypedRead {
  const char* name;
  int kind;
  quarn_status (*read)(CoreHandle map, const char* key, size_t length, double* out);
  double (*decode)(CoreHandle value);  // what the kind's decoder gives
};

constexpr double kSentinel = -12345;  // each kind holds it exactly

template <class T, const char* kName>
quarn_status readAs(CoreHandle map, const char* key, size_t length, double* out) {
  using Read = quarn_status (*)(CoreHandle, const char*, size_t, T*);
  static const auto read = lookUp<Read>(kName);
  T value = static_cast<T>(kSentinel);
  const quarn_status status = read(map, key, length, out != nullptr ? &value : nullptr);
  if (out != nullptr) *out = static_cast<double>(value);
  return status;
}

constexpr char kInt[] = "quarn_varmap_try_get_int";
constexpr char kFloat[] = "quarn_varmap_try_get_float";
constexpr char kDouble[] = "quarn_varmap_try_get_double";

// The typed reads this core has.
std::vector<TypedRead> typedReads() {
  std::vector<TypedRead> reads;
  if (kit::optionalFunction(kInt) != nullptr) {
    reads.push_back({kInt, 0, &readAs<int32_t, kInt>, [](CoreHandle v) {
                       int32_t i = 0;
                       quarn_try_decode_int(v, &i);
                       return static_cast<double>(i);
                     }});
  }
  if (kit::optionalFunction(kFloat) != nullptr) {
    reads.push_back({kFloat, 1, &readAs<float, kFloat>, [](CoreHandle v) {
                       float f = 0;
                       quarn_try_decode_float(v, &f);
                       return static_cast<double>(f);
                     }});
  }
  if (kit::optionalFunction(kDouble) != nullptr) {
    reads.push_back({kDouble, 2, &readAs<double, kDouble>, [](CoreHandle v) {
                       double d = 0;
                       quarn_try_decode_double(v, &d);
                       return d;
                     }});
  }
  return reads;
}

// The arguments both fast paths refuse: a null map, another kind for the map, a null key, and
// `last`, a null in the last argument (the output, the value).
struct Refusal {
  const char* name;
  CoreHandle map;
  const char* key;
  bool nullLast;
};
std::vector<Refusal> refusals(CoreHandle map, CoreHandle notMap, const char* last) {
  return {{"null map", nullptr, "k", false},
          {"another kind for the map", notMap, "k", false},
          {"null key", map, nullptr, false},
          {last, map, "k", true}};
}

// Not kit::Balanced: every kind of object is made, and a core that leaks one kind (a list of
// timers) breaks [C1], not this; what a read may not change is the use count it checks.
class C38_TypedRead : public testing::Test {
protected:
  void SetUp() override {
    reads_ = typedReads();
    if (reads_.empty()) GTEST_SKIP() << "the core has no typed read";
  }
  std::vector<TypedRead> reads_;
};

// Every kind of object under a key, and no value: each read gives what get and the decoders in
// the binding's order give, writes only when it finds its kind, and takes no reference.
TEST_F(C38_TypedRead, EachReadGivesWhatGetAndTheDecodersInTheBindingsOrderGive) {
  CoreHandle map = quarn_varmap_create();
  // Keys given by length, not NUL-terminated after it: "k" of "kk...", which is no key itself.
  const std::string buffer = "kk" + std::string(1000, 'x');
  for (const kit::KindCase& kind : kit::kKinds) {
    SCOPED_TRACE(kind.type_name);
    CoreHandle value = kind.make();
    quarn_varmap_set(map, "k", value);
    const int32_t held = quarn_handle_use_count(value);
    const int first = kindRead(value);
    for (const TypedRead& read : reads_) {
      SCOPED_TRACE(read.name);
      struct Read {
        size_t length;
        bool present;
      };
      for (const Read r : {Read{1, true}, Read{2, false}, Read{buffer.size(), false}}) {
        SCOPED_TRACE(r.length);
        double out = kSentinel;
        const bool sets = kit::setsLastError([&] {
          const quarn_status status = read.read(map, buffer.c_str(), r.length, &out);
          if (!r.present) {
            EXPECT_EQ(status, QUARN_STATUS_ABSENT);
            EXPECT_EQ(out, kSentinel) << "written without a value";
          } else if (first == read.kind) {
            EXPECT_EQ(status, QUARN_STATUS_OK);
            EXPECT_EQ(out, read.decode(value));
          } else {
            EXPECT_EQ(status, QUARN_STATUS_OTHER_KIND);
            EXPECT_EQ(out, kSentinel) << "written without a value of its kind";
          }
        });
        EXPECT_FALSE(sets) << "an answer is no error";
        EXPECT_EQ(quarn_handle_use_count(value), held) << "a reference taken or given back";
      }
    }
    quarn_varmap_clear(map);
    quarn_handle_release(value);
  }
  quarn_handle_release(map);
}

TEST_F(C38_TypedRead, BadArgumentsAreRefusedWithTheLastErrorAndNothingWritten) {
  CoreHandle map = quarn_varmap_create();
  kit::setInt(map, "k", 1);
  CoreHandle vec = quarn_fvec3_create(1, 2, 3);
  for (const TypedRead& read : reads_) {
    for (const Refusal& c : refusals(map, vec, "null out")) {
      SCOPED_TRACE(std::string(read.name) + ": " + c.name);
      double out = kSentinel;
      EXPECT_TRUE(kit::setsLastError([&] {
        EXPECT_EQ(read.read(c.map, c.key, 1, c.nullLast ? nullptr : &out),
                  QUARN_STATUS_BAD_ARGUMENTS);
      }));
      EXPECT_EQ(out, kSentinel);
    }
  }
  quarn_handle_release(vec);
  quarn_handle_release(map);
}

// One writer walks the key through an int, a float, a double and no value, each value
// carrying its step's number; readers read it by every typed read the core has. A read gives
// what the required path gives for the value of a step (of a kind that reads as its own), never
// of an older step than one the same reader saw, or nothing.
TEST_F(C38_TypedRead, ReadsRacingReplacementsAndRemovalsGiveOnlyWhatTheKeyHeld) {
  constexpr int kSteps = 200000;
  constexpr int kReaders = 3;
  // Step s of kind s % 4 stores s, s + 0.25f, s + 0.25 or nothing.
  const auto encode = [](int step) -> CoreHandle {
    switch (step % 4) {
      case 0: return quarn_encode_int(step);
      case 1: return quarn_encode_float(static_cast<float>(step) + 0.25f);
      case 2: return quarn_encode_double(step + 0.25);
      default: return nullptr;
    }
  };
  // What each read gives for step 0 of each kind, or nothing where the kind reads as another:
  // step s then gives s more (the decoders keep these numbers exactly).
  std::vector<std::vector<std::optional<double>>> base(reads_.size());
  for (std::size_t r = 0; r < reads_.size(); ++r) {
    for (int kind = 0; kind < 3; ++kind) {
      CoreHandle sample = encode(kind);
      base[r].push_back(kindRead(sample) == reads_[r].kind
                            ? std::optional<double>(reads_[r].decode(sample) - kind)
                            : std::nullopt);
      quarn_handle_release(sample);
    }
  }
  CoreHandle map = quarn_varmap_create();
  std::atomic<bool> done{false};
  std::atomic<int> started{0};
  std::vector<std::string> faults[kReaders];
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      double newest = -1;
      started.fetch_add(1);
      for (bool last = false; !last && faults[r].size() < 10;) {
        last = done.load();
        for (std::size_t i = 0; i < reads_.size(); ++i) {
          double out = kSentinel;
          const quarn_status status = reads_[i].read(map, "k", 1, &out);
          if (status == QUARN_STATUS_ABSENT || status == QUARN_STATUS_OTHER_KIND) continue;
          bool fits = false;
          for (int kind = 0; kind < 3 && !fits && status == QUARN_STATUS_OK; ++kind) {
            if (!base[i][kind]) continue;
            const double step = out - *base[i][kind];
            fits = step == std::floor(step) && std::fmod(step, 4) == kind && step >= newest;
            if (fits) newest = step;
          }
          if (!fits) {
            faults[r].push_back(std::string(reads_[i].name) + ": status " + std::to_string(status) +
                                ", " + std::to_string(out) + " after step " +
                                std::to_string(newest));
          }
        }
      }
    });
  }
  while (started.load() != kReaders) std::this_thread::yield();
  for (int step = 0; step < kSteps; ++step) {
    if (CoreHandle value = encode(step)) {
      quarn_varmap_set(map, "k", value);
      quarn_handle_release(value);
    } else {
      quarn_varmap_remove(map, "k");
    }
  }
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  for (int r = 0; r < kReaders; ++r) EXPECT_EQ(faults[r], std::vector<std::string>{}) << r;
  quarn_handle_release(map);
}

class C39_SetTaking : public kit::Balanced {
protected:
  void SetUp() override {
    if (set_ == nullptr) GTEST_SKIP() << "the core has no quarn_varmap_set_taking";
  }
  const SetTaking set_ = lookUp<SetTaking>("quarn_varmap_set_taking");
};

// It stores as set does, in the same order, with the caller's reference: the object's count
// does not change, and replacing or removing it gives that reference back.
TEST_F(C39_SetTaking, StoresAsSetDoesWithTheCallersReference) {
  CoreHandle map = quarn_varmap_create();
  CoreHandle a = quarn_fvec3_create(1, 0, 0);
  CoreHandle b = quarn_fvec3_create(2, 0, 0);
  EXPECT_EQ(set_(map, "first", 5, quarn_handle_retain(a)), QUARN_STATUS_OK);
  EXPECT_EQ(quarn_handle_use_count(a), 2) << "ours and the one the map took";
  // The key by its length: "second" of "secondary".
  EXPECT_EQ(set_(map, "secondary", 6, quarn_handle_retain(b)), QUARN_STATUS_OK);
  kit::setInt(map, "third", 3);
  // The order set gives, whatever the core's keys give.
  CoreHandle bySet = quarn_varmap_create();
  for (const char* key : {"first", "second", "third"}) quarn_varmap_set(bySet, key, a);
  const std::vector<std::string> order = kit::keysOf(bySet);
  quarn_handle_release(bySet);
  EXPECT_EQ(kit::keysOf(map), order);
  CoreHandle got = quarn_varmap_get(map, "second");
  EXPECT_EQ(quarn_fvec3_get_x(got), 2.0f);
  quarn_handle_release(got);

  // Replacing keeps the key's place and gives the map's reference to `a` back.
  EXPECT_EQ(set_(map, "first", 5, quarn_handle_retain(b)), QUARN_STATUS_OK);
  EXPECT_EQ(quarn_handle_use_count(a), 1);
  EXPECT_EQ(quarn_handle_use_count(b), 3);
  EXPECT_EQ(kit::keysOf(map), order);
  EXPECT_EQ(quarn_varmap_size(map), 3);
  quarn_varmap_remove(map, "first");
  quarn_varmap_remove(map, "second");
  EXPECT_EQ(quarn_handle_use_count(b), 1);

  // A value only the map holds goes with the map.
  EXPECT_EQ(set_(map, "made", 4, quarn_encode_double(0.5)), QUARN_STATUS_OK);
  for (CoreHandle h : {a, b, map}) quarn_handle_release(h);
}

TEST_F(C39_SetTaking, RefusalsChangeNothingAndLeaveTheReferenceTheCallers) {
  CoreHandle map = quarn_varmap_create();
  kit::setInt(map, "k", 1);
  CoreHandle vec = quarn_fvec3_create(1, 2, 3);
  quarn_handle_retain(vec);  // a second reference, so that one given back shows
  CoreHandle other = quarn_fvec3_create(4, 5, 6);
  for (const Refusal& c : refusals(map, other, "null value")) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(kit::setsLastError([&] {
      EXPECT_EQ(set_(c.map, c.key, 1, c.nullLast ? nullptr : vec), QUARN_STATUS_BAD_ARGUMENTS);
    }));
    EXPECT_EQ(quarn_handle_use_count(vec), 2);
    EXPECT_EQ(kit::keysOf(map), std::vector<std::string>{"k"});
    CoreHandle got = quarn_varmap_get(map, "k");
    int32_t i = 0;
    EXPECT_TRUE(quarn_try_decode_int(got, &i) & 1u);
    EXPECT_EQ(i, 1);
    quarn_handle_release(got);
  }
  for (CoreHandle h : {vec, vec, other, map}) quarn_handle_release(h);
}

}  // namespace
