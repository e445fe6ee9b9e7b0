// SPDX-License-Identifier: MIT
#pragma once

// The raw side of the invocation round trip: quarn_encode_int, then
// quarn_varmap_invoke_callback_1arg (and the release of the argument) reaching a plain C function
// registered as the core's one-argument invoker, which decodes the int. Only a process that never
// uses the binding's callbacks may register it.

#include "Pairs.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

extern "C" inline void rawInvoker(std::uint64_t /*callbackId*/, CoreHandle args) {
  std::int32_t value = 0;
  if (quarn_try_decode_int(args, &value) & 1u) benchmark::DoNotOptimize(value);
}

inline void registerRawInvoker() { quarn_register_swift_callback_invoker(&rawInvoker); }

struct InvokeRaw {
  CoreHandle map = quarn_varmap_create();
  InvokeRaw() {
    CoreHandle callback = quarn_swiftcallback_create();
    quarn_varmap_set(map, kCallbackName, callback);
    quarn_handle_release(callback);  // the map holds it
  }
  ~InvokeRaw() { quarn_handle_release(map); }
  // The invocation borrows the argument; its maker gives it back.
  void step() {
    CoreHandle const argument = quarn_encode_int(42);
    quarn_varmap_invoke_callback_1arg(map, kCallbackName, argument);
    quarn_handle_release(argument);
  }
};

// --- round-robin over many names -----------------------------------------------------------

// What a C program firing many callbacks through the core keeps: a table from callback id to
// its function, open addressing with the entries inline (no pointer to follow), at most half
// full. The invoker looks the id up, decodes the int and calls the function.
struct RawCallbackTable {
  struct Entry {
    std::uint64_t id = 0;  // 0: empty (the core's ids start at 1)
    void (*run)(std::int32_t) = nullptr;
  };
  std::vector<Entry> entries;
  unsigned shift = 0;

  explicit RawCallbackTable(std::size_t count) {
    unsigned bits = 1;
    while ((std::size_t{1} << bits) < 2 * count) ++bits;
    entries.resize(std::size_t{1} << bits);
    shift = 64 - bits;
  }
  std::size_t index(std::uint64_t id) const {
    return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> shift);
  }
  void add(std::uint64_t id, void (*run)(std::int32_t)) {
    std::size_t i = index(id);
    while (entries[i].id != 0) i = (i + 1) & (entries.size() - 1);
    entries[i] = {id, run};
  }
  const Entry* find(std::uint64_t id) const {
    for (std::size_t i = index(id);; i = (i + 1) & (entries.size() - 1)) {
      const Entry& entry = entries[i];
      if (entry.id == id) return &entry;
      if (entry.id == 0) return nullptr;
    }
  }
};

inline const RawCallbackTable* rawTable = nullptr;

extern "C" inline void rawTableInvoker(std::uint64_t callbackId, CoreHandle args) {
  if (const RawCallbackTable::Entry* entry = rawTable->find(callbackId)) {
    std::int32_t value = 0;
    if (quarn_try_decode_int(args, &value) & 1u) entry->run(value);
  }
}

inline void rawRun(std::int32_t value) { benchmark::DoNotOptimize(value); }

// The map and the table are made once per process, like the binding's (whose callables stay
// alive); each instance routes the core's invocations to the table while it lives.
struct InvokeManyRaw {
  struct Callbacks {
    CoreHandle map = quarn_varmap_create();
    RawCallbackTable table{kManyNames};
    ManyNames names;
    Callbacks() {
      for (const std::string& name : names.texts) {
        CoreHandle callback = quarn_swiftcallback_create();
        table.add(quarn_swiftcallback_get_id(callback), &rawRun);
        quarn_varmap_set(map, name.c_str(), callback);
        quarn_handle_release(callback);
      }
    }
  };
  Callbacks& callbacks = once();

  static Callbacks& once() {
    static Callbacks made;
    return made;
  }
  InvokeManyRaw() {
    rawTable = &callbacks.table;
    quarn_register_swift_callback_invoker(&rawTableInvoker);
  }
  ~InvokeManyRaw() { registerRawInvoker(); }
  void step() {
    CoreHandle const argument = quarn_encode_int(42);
    quarn_varmap_invoke_callback_1arg(callbacks.map, callbacks.names.advance(), argument);
    quarn_handle_release(argument);
  }
};

}  // namespace bench
