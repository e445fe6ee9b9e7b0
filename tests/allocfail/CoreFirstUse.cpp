// SPDX-License-Identifier: MIT
// The core's first use in a fresh process, armed from its start (QUARN_ALLOC_FAIL_AT): start,
// poll and stop, and one object of each family made, stored, read and given back. Nothing has
// forked before it, so no fork handler has made anything of the core yet. An exception that
// leaves a C function ends the program with status 2, saying so.
#include <quarn_core.h>

#include <cstdint>
#include <cstdio>
#include <exception>

int main(int argc, char** argv) try {
  quarn_swift_init(argc, argv);
  quarn_swift_poll();
  CoreHandle made[] = {quarn_fvec3_create(1, 2, 3), quarn_fmtx4_create_identity(),
                       quarn_timer_create(), quarn_encode_string("text"),
                       quarn_swiftcallback_create()};
  CoreHandle map = quarn_varmap_create();
  if (map != nullptr) {
    for (CoreHandle object : made) {
      if (object != nullptr) quarn_varmap_set(map, quarn_handle_type_name(object), object);
    }
    std::int32_t count = 0;
    quarn_varmap_free_keys(quarn_varmap_keys(map, &count), count);
    quarn_handle_release(quarn_varmap_clone(map));
    quarn_handle_release(map);
  }
  for (CoreHandle object : made) {
    if (object != nullptr) quarn_handle_release(object);
  }
  quarn_swift_exit();
  // Whatever failed was reported and given back: every object has gone.
  if (quarn_debug_live_object_count() != 0) {
    std::fputs("objects left after the run\n", stderr);
    return 3;
  }
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "an exception left the core's C interface: %s\n", e.what());
  return 2;
}
