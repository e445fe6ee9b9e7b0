// SPDX-License-Identifier: MIT
// Core calls made while a thread or the process tears down: from a thread_local destructor,
// from a pthread key destructor that runs after the library's own thread-exit steps, from an
// atexit handler and from a static destructor after main's thread_locals are gone. Each case
// runs in a child process so that the process's own teardown is part of it.
#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kLongPrefix = "quarn_varmap_invoke_callback: no callback under key '";
constexpr const char* kEuro = "\xE2\x82\xAC";  // three bytes of UTF-8

const std::string& long_key() {
  static const std::string* key = [] {
    auto* text = new std::string;  // never destroyed: read from static destructors
    for (int i = 0; i < 1000; ++i) text->append(kEuro);
    return text;
  }();
  return *key;
}

// A failing call whose text is far longer than the core keeps during teardown.
void fail_with_a_long_text() {
  CoreHandle map = quarn_varmap_create();
  quarn_varmap_invoke_callback(map, long_key().c_str());
  quarn_handle_release(map);
}

// Whether the last error is that text, whole, or as a thread past its exit steps keeps it:
// cut to at most 255 bytes, and back to whole UTF-8 sequences.
bool last_error_is_the_long_text() {
  const char* error = quarn_get_last_error();
  const std::size_t prefix = std::strlen(kLongPrefix);
  if (error == nullptr || std::strncmp(error, kLongPrefix, prefix) != 0) return false;
  const std::size_t rest = std::strlen(error) - prefix;
  if (rest == long_key().size() + 1) return long_key() + "'" == error + prefix;
  return rest == (255 - prefix) / 3 * 3 && long_key().compare(0, rest, error + prefix) == 0;
}

// What a case does in teardown: `prepare` runs before, on the same thread, after the
// thread's first failing call; `act` runs in teardown and says whether all went as it should.
struct What {
  const char* name;
  void (*prepare)();
  bool (*act)();
};

std::shared_ptr<quarn::vec3> held;  // reset in teardown by the wrapper case
std::atomic<bool> fired{false};

bool fire() {
  fired = false;
  auto map = quarn::VarMap::create();
  map->set("f", [](quarn::Any) { fired = true; });
  map->invokeNamedCallback("f", std::int64_t{1});
  return fired.load();
}

const What kWhats[] = {
    {"a failing call, then its last error", [] {},
     [] {
       // The text of the failure before teardown is still readable.
       if (!last_error_is_the_long_text()) return false;
       if (quarn_varmap_get(nullptr, "k") != nullptr) return false;
       if (std::strcmp(quarn_get_last_error(), "quarn_varmap_get: null handle") != 0) return false;
       fail_with_a_long_text();
       return last_error_is_the_long_text();
     }},
    {"dropping a binding wrapper", [] { held = quarn::vec3::create(1, 2, 3); },
     [] {
       const std::int64_t before = quarn_debug_live_object_count();
       held.reset();
       return quarn_debug_live_object_count() == before - 1;
     }},
    {"reading and changing a map", [] {},
     [] {
       const std::int64_t before = quarn_debug_live_object_count();
       {
         auto map = quarn::VarMap::create();
         map->set("a", std::int64_t{1});
         map->set("b", std::int64_t{2});
         map->set("a", std::int64_t{3});  // the replaced value dies at once
         map->remove("b");
         if (map->getAs<std::int64_t>("a") != 3 || map->keys().size() != 1) return false;
         if (quarn_debug_live_object_count() != before + 2) return false;
       }
       return quarn_debug_live_object_count() == before;
     }},
    {"firing a stored callable", [] {}, fire},
    // The thread's reader record of the callback table is given back by then.
    {"firing a stored callable after the thread fired one", [] { (void)fire(); }, fire},
};

const What* current = nullptr;  // the case a teardown hook acts out

void act() {
  if (!current->act()) _exit(2);
}

// Gives the thread the core's per-thread state (a failure with a long text, objects made
// and freed) and prepares the case.
void prepare() {
  fail_with_a_long_text();
  current->prepare();
}

struct ActWhenDestroyed {
  bool armed = false;
  ~ActWhenDestroyed() {
    if (armed) act();
  }
};

// Where a case acts; each ends the process with exit(0).
struct Where {
  const char* name;
  void (*run)();
};

const Where kWheres[] = {
    {"a thread_local destructor after the core's, on another thread",
     [] {
       std::thread([] {
         // Made before the thread's first core call, so destroyed after the core's state.
         thread_local ActWhenDestroyed late;
         late.armed = true;
         prepare();
       }).join();
       std::exit(0);
     }},
    {"a pthread key destructor after the library's exit steps, on another thread",
     [] {
       static pthread_key_t key;
       // Set again on its first call, so that it runs in the next round of key destructors,
       // after every key's first round, the library's own among them.
       pthread_key_create(&key, [](void* round) {
         if (round == &key) {
           pthread_setspecific(key, &current);
         } else {
           act();
         }
       });
       std::thread([] {
         prepare();
         pthread_setspecific(key, &key);
       }).join();
       std::exit(0);
     }},
    {"a thread_local destructor after the core's, on the main thread",
     [] {
       thread_local ActWhenDestroyed late;
       late.armed = true;
       prepare();
       std::exit(0);
     }},
    {"an atexit handler",
     [] {
       prepare();
       std::atexit(act);
       std::exit(0);
     }},
    {"a static destructor",
     [] {
       prepare();
       static ActWhenDestroyed late;
       late.armed = true;
       std::exit(0);
     }},
};

TEST(TeardownEdge, CoreCallsFromEveryStageOfTeardownBehave) {
  for (const Where& where : kWheres) {
    for (const What& what : kWhats) {
      SCOPED_TRACE(std::string(what.name) + " in " + where.name);
      current = &what;
      EXPECT_EXIT(where.run(), testing::ExitedWithCode(0), "");
    }
  }
}

}  // namespace

// A thread whose first lookup in the callback table comes from a pthread key destructor keeps
// its reader record for good; the table still grows, and later threads fire what it holds.
TEST(TeardownEdge, AThreadWhoseFirstCallbackComesFromAKeyDestructorLeavesTheTableWorking) {
  EXPECT_EXIT(
      {
        static std::atomic<int> runs{0};
        static auto map = quarn::VarMap::create();
        map->set("f", [](std::int64_t) { runs.fetch_add(1); });
        pthread_key_t key;
        pthread_key_create(&key, [](void*) { map->invokeNamedCallback("f", std::int64_t{1}); });
        std::thread([key] { pthread_setspecific(key, &key); }).join();
        for (int i = 0; i < 5000; ++i) map->set("g", [](std::int64_t) {});
        for (int round = 0; round < 4; ++round) {
          std::thread([] { map->invokeNamedCallback("f", std::int64_t{1}); }).join();
        }
        _exit(runs.load() == 5 ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

// A thread whose first core call comes from a pthread key destructor, after its thread_local
// destructors have run: its exit hooks never run, yet later threads (which may get the same
// thread storage) and the count of live objects must not notice.
TEST(TeardownEdge, AThreadWhoseFirstCoreCallComesFromAKeyDestructorLeavesNoTrace) {
  EXPECT_EXIT(
      {
        alarm(30);  // a corrupted shard list would make the count loop forever
        const std::int64_t baseline = quarn_debug_live_object_count();
        static CoreHandle kept = nullptr;
        pthread_key_t key;
        pthread_key_create(&key, [](void*) {
          kept = quarn_fvec3_create(1, 2, 3);
          quarn_varmap_get(nullptr, "k");
        });
        std::thread([key] { pthread_setspecific(key, &key); }).join();
        for (int round = 0; round < 8; ++round) {
          std::thread([] {
            for (int i = 0; i < 100; ++i) quarn_handle_release(quarn_encode_int(i));
          }).join();
        }
        const bool counted = quarn_debug_live_object_count() == baseline + 1;
        quarn_handle_release(kept);
        _exit(counted && quarn_debug_live_object_count() == baseline ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}
