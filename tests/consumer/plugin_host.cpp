// SPDX-License-Identifier: MIT
// Loads the consumer's plugin (plugin.cpp, with the static QuarnCore inside) as a program
// loads a plugin, and runs its checks: `quarn_consumer_plugin_host <path of the plugin>`.
// This program links nothing of QuarnCore.

#include <dlfcn.h>

#include <iostream>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " <plugin>\n";
    return 2;
  }
  void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    std::cerr << "cannot load " << argv[1] << ": " << dlerror() << '\n';
    return 1;
  }
  using Run = int (*)(int, char**);
  auto run = reinterpret_cast<Run>(dlsym(plugin, "consumer_plugin_run"));
  if (run == nullptr) {
    std::cerr << "no consumer_plugin_run in " << argv[1] << '\n';
    return 1;
  }
  const int failed = run(argc, argv);
  std::cout << (failed == 0 ? "ok   " : "FAIL ") << "plugin with the static libraries inside\n";
  return failed == 0 ? 0 : 1;
}
