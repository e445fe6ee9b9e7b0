// SPDX-License-Identifier: MIT
// Fuzz target: the input bytes choose a sequence of VarMap operations (keys and strings with
// NUL bytes, invalid UTF-8, empty and very long texts), applied to the binding on our core
// and to the plain model and compared after every step. A mismatch stops the process.
#include "VarMapModel.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarn::model::ByteSource source(data, size);
  std::optional<std::string> failure;
  std::string operation;
  std::size_t step = 0;
  {
    // Callback objects live until the process ends; a few fresh ones per input keep a long
    // fuzzing session's memory bounded, and later stores reuse pooled callback objects.
    quarn::model::Runner runner(quarn::model::Limits{16});
    for (; !source.exhausted() && !failure; ++step) {
      failure = runner.step(source);
      operation = runner.lastOperation();
    }
    if (!failure) {
      failure = runner.finish();
      operation = "end of the input";
    }
  }
  if (failure) {
    std::fprintf(stderr, "VarMap model mismatch at step %zu (%s): %s\n", step, operation.c_str(),
                 failure->c_str());
    std::abort();
  }
  return 0;
}
