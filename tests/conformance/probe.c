/* SPDX-License-Identifier: MIT */
/* Loads the library named first and looks up the functions named after it, as a program
   linked against it would find them (in the library or in what it depends on). Prints one
   line saying what is wrong, if anything. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: probe LIBRARY FUNCTION...\n", stderr);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    printf("check-core: %s does not load as a shared library: %s\n", argv[1], dlerror());
    return 1;
  }
  enum { kNamed = 8 }; /* the line stays readable: the first few, then how many more */
  char missing[1024] = "";
  int count = 0;
  for (int i = 2; i < argc; ++i) {
    if (dlsym(library, argv[i]) != NULL) continue;
    if (++count > kNamed) continue;
    if (count > 1) strncat(missing, " ", sizeof missing - strlen(missing) - 1);
    strncat(missing, argv[i], sizeof missing - strlen(missing) - 1);
  }
  if (count > kNamed) {
    printf("check-core: %s lacks %d required functions: %s and %d more\n", argv[1], count,
           missing, count - kNamed);
    return 1;
  }
  if (count > 0) {
    printf("check-core: %s lacks %d required function(s): %s\n", argv[1], count, missing);
    return 1;
  }
  return 0;
}
