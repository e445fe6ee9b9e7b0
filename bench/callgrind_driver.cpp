// SPDX-License-Identifier: MIT
// Runs one operation of a pair a fixed number of times, for instruction counts:
//
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*measuredLoop*'
//            quarn_bench_callgrind <operation> <iterations>
//
// Only measuredLoop is counted: setup, warm-up and teardown stay out. Each process runs
// one operation, so the raw invoker and the binding's entry points never meet.

#include "BenchSupport.hpp"
#include "Floors.hpp"
#include "Pairs.hpp"
#include "RawInvoke.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {
namespace {

// Runs one benchmark operation chosen by name: main finds the name in kEntries and calls that
// entry's function, which builds the operation, warms it up and hands it to measuredLoop. Raw and
// binding entries go through the same run template, so both sides get the same warm-up and the
// same loop. measuredLoop must stay out of line, because the toggle pattern matches a function's
// name and an inlined loop would leave none to match.
template <class Op>
[[gnu::noinline]] void measuredLoop(Op& op, long iterations) {
  for (long i = 0; i < iterations; ++i) op.step();
}

template <class Op>
void run(long iterations) {
  Op op;
  // The steps act on the same op that is then measured, so first-use costs fall here and the
  // counted loop starts from the state they leave. With 1000 iterations, step() runs 1064 times
  // and 1000 are counted.
  for (int i = 0; i < 64; ++i) op.step();
  measuredLoop(op, iterations);
}

struct Entry {
  const char* name;
  // A plain function pointer, which both run<Op> and the captureless lambdas below convert to.
  void (*run)(long);
};

const Entry kEntries[] = {
    {"vec3.x/raw", run<Vec3ReadRaw>},
    {"vec3.x/binding", run<Vec3ReadBinding>},
    {"vec3.setX/raw", run<Vec3WriteRaw>},
    {"vec3.setX/binding", run<Vec3WriteBinding>},
    {"vec3.create/raw", run<Vec3CreateRaw>},
    {"vec3.create/binding", run<Vec3CreateBinding>},
    {"varmap.get/raw", run<GetRaw>},
    {"varmap.get/binding", run<GetBinding>},
    {"varmap.getAs_object/raw", run<GetRaw>},
    {"varmap.getAs_object/binding", run<GetAsObjectBinding>},
    {"varmap.getAs_int64/raw", run<GetIntRaw>},
    {"varmap.getAs_int64/binding", run<GetAsIntBinding>},
    {"varmap.get.string_key/raw", run<GetRaw>},
    {"varmap.get.string_key/binding", run<GetStringKeyBinding>},
    {"varmap.contains/raw", run<ContainsRaw>},
    {"varmap.contains/binding", run<ContainsBinding>},
    {"varmap.contains.string_key/raw", run<ContainsRaw>},
    {"varmap.contains.string_key/binding", run<ContainsStringKeyBinding>},
    {"varmap.set_object/raw", run<SetObjectRaw>},
    {"varmap.set_object/binding", run<SetObjectBinding>},
    {"varmap.set_object.string_key/raw", run<SetObjectRaw>},
    {"varmap.set_object.string_key/binding", run<SetObjectStringKeyBinding>},
    {"varmap.keys_1000/raw", run<KeysRaw>},
    {"varmap.keys_1000/binding", run<KeysBinding>},
    {"invoke/raw",
     [](long iterations) {
       // Must come before run, which builds the operation and steps it at once in the warm-up.
       registerRawInvoker();
       run<InvokeRaw>(iterations);
     }},
    {"invoke/binding", run<InvokeBinding>},
    {"invoke_many/raw",
     [](long iterations) {
       registerRawInvoker();
       run<InvokeManyRaw>(iterations);
     }},
    {"invoke_many/binding", run<InvokeManyBinding>},
    {"varmap.set_callable/raw", run<SetCallableRaw>},
    {"varmap.set_callable/binding", run<SetCallableBinding>},
    {"floor/shared_ptr_copy", run<SharedPtrCopyFloor>},
    {"floor/any_of_shared_ptr", run<AnyOfSharedPtrFloor>},
    {"floor/pooled_wrapper", run<PooledWrapperFloor>},
    {"floor/make_shared_wrapper_shape", run<MakeSharedFloor>},
    {"floor/get_as_wrapper", run<GetAsWrapperFloor>},
    {"floor/get_as_any", run<GetAsAnyFloor>},
    {"floor/callable_through_any", run<CallableThroughAnyFloor>},
    {"floor/callable_typed", run<CallableTypedFloor>},
};

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  // Done before an operation is built, so that none is counted in a process that never had a
  // second thread; libstdc++ can skip atomic reference counting in such a process.
  bench::startAndJoinAThread();
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const bench::Entry& entry : bench::kEntries) std::puts(entry.name);
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <operation> <iterations> | --list\n", argv[0]);
    return 2;
  }
  const long iterations = std::strtol(argv[2], nullptr, 10);
  for (const bench::Entry& entry : bench::kEntries) {
    // The whole name must match, suffix included: "invoke" alone finds nothing and ends in exit
    // code 2.
    if (std::strcmp(entry.name, argv[1]) == 0) {
      entry.run(iterations);
      return 0;
    }
  }
  std::fprintf(stderr, "unknown operation: %s (see --list)\n", argv[1]);
  return 2;
}
