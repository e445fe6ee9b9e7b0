#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the consumer project (tests/consumer) against QuarnCore every way an
# application can reach it: the installed CMake package (also the README's hello-world
# project, examples/hello), add_subdirectory (with the parent's own install, and with shared
# libraries that the parent installs through QuarnCore's install rules), FetchContent,
# pkg-config with a plain compiler command (also from an installed tree moved elsewhere), a
# strict-warnings build of every public template, builds that link another copy of the core
# (by imported target, and by the deprecated paths), the static libraries through the CMake
# package and pkg-config, also inside a shared library of the application and from a global
# constructor of the program, and Debug and Release libraries installed into one prefix.
# Also checks what the installed libraries export, and that a configure without GoogleTest
# says what to do. One PASS/FAIL line per step; exits non-zero when any step fails.
#
# Environment: CXX (compiler, default c++), QUARN_CONSUMER_KEEP=1 keeps the work folder,
# QUARN_CONSUMER_JOBS (default: all processors).
set -uo pipefail

source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
consumer_dir="$source_dir/tests/consumer"
work="$(mktemp -d "${TMPDIR:-/tmp}/quarn-consumer.XXXXXX")"
if [ "${QUARN_CONSUMER_KEEP:-0}" = 1 ]; then
  echo "consumer: work folder $work"
else
  trap 'rm -rf "$work"' EXIT
fi
cxx="${CXX:-c++}"
jobs="${QUARN_CONSUMER_JOBS:-$(nproc 2>/dev/null || echo 4)}"
failures=0

# A Debug build without sanitizers compiles fastest; the checks do not depend on speed.
# Debug libraries carry the postfix d (libQuarnCored.so).
configure() { cmake -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$cxx" "$@"; }
build() { cmake --build "$1" -j "$jobs" "${@:2}"; }
d=d
# BUILD_TESTING=OFF must be enough for a build without GoogleTest.
library_options=(-DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE
                 -DQUARN_BUILD_EXAMPLES=OFF -DQUARN_BUILD_BENCHMARKS=OFF
                 -DQUARN_WARNINGS_AS_ERRORS=ON)

# step NAME FUNCTION: runs FUNCTION with its output in a log, prints one line.
step() {
  local name="$1" log="$work/$1.log"
  if "$2" >"$log" 2>&1; then
    echo "PASS $name"
  else
    echo "FAIL $name (last lines of $log):"
    tail -n 25 "$log" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

fail() { echo "check failed: $*"; return 1; }

# The version the project declares, and the SONAME's version that follows from it (before
# 1.0 the minor is part of it).
version="$(sed -n 's/^project(QuarnCore VERSION \([0-9][0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")"
IFS=. read -r version_major version_minor _ <<<"$version"
if [ "$version_major" = 0 ]; then soversion="0.$version_minor"; else soversion="$version_major"; fi

prefix="$work/prefix"

install_library() {
  configure -S "$source_dir" -B "$work/build-library" "${library_options[@]}" &&
    build "$work/build-library" &&
    cmake --install "$work/build-library" --prefix "$prefix" || return 1
  local file
  for file in include/QuarnCore/QuarnCore.hpp include/QuarnCore/ObjectWrapper.hpp \
              include/quarn_core.h lib/cmake/QuarnCore/QuarnCoreConfig.cmake \
              lib/cmake/QuarnCore/QuarnCoreConfigVersion.cmake lib/pkgconfig/QuarnCore.pc; do
    [ -f "$prefix/$file" ] || fail "not installed: $file" || return 1
  done
  # Versioned shared libraries: the name a program records is the SONAME.
  local library soname
  for library in QuarnCore$d quarn_core$d; do
    soname="$(readelf -d "$prefix/lib/lib$library.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
    [ "$soname" = "lib$library.so.$soversion" ] ||
      fail "lib$library.so has SONAME '$soname', not lib$library.so.$soversion" || return 1
    [ -f "$prefix/lib/$soname" ] || fail "$soname not installed" || return 1
  done
  # The exported interface carries nothing of the project's own build settings.
  if grep -E 'quarn_build_options|quarn_binding_objects|-Werror|-fsanitize' \
       "$prefix"/lib/cmake/QuarnCore/*.cmake; then
    fail "the CMake package refers to build-only settings"
  fi
}

# Every symbol a library exports, weak and unique ones included (local entries of the
# dynamic symbol table, which gold writes for TLS, are left out, and so are the names of
# version nodes): one "mangled<TAB>demangled<TAB>version node" line each, the node empty
# for an unversioned symbol.
dynamic_symbols() {
  local listing
  listing="$(nm -D --defined-only "$1" |
             awk '$2 ~ /^[B-Zui]$/ { name = $NF; version = "";
                                     if (match(name, /@@?/)) {
                                       version = substr(name, RSTART + RLENGTH);
                                       name = substr(name, 1, RSTART - 1) }
                                     print name "\t" version }')" || return 1
  [ -n "$listing" ] || return 0
  paste <(cut -f1 <<<"$listing") <(cut -f1 <<<"$listing" | c++filt) <(cut -f2 <<<"$listing")
}

# What libQuarnCore may export: the functions, data, typeinfo, typeinfo names, vtables,
# thunks, statics, guards and thread_local initializers of quarn:: (by mangled name), and
# the std::any managers of the five value types the library puts into an Any (so that
# any_cast compares their addresses alike on both sides of the boundary). Anything else,
# std:: above all, is a leak; so is an instantiation of one of our function templates,
# which every user of the headers has its own copy of.
binding_allowed_mangled='^_Z(N[KRO]*|T[ISV]N|ZNK?|GVZ?NK?|THN)5quarn'
binding_allowed_demangled='^(non-virtual|virtual|covariant return) thunk to quarn::'
binding_function_mangled='^_ZN[KRO]*5quarn'
any_managers=('std::any::_Manager_internal<long>' 'std::any::_Manager_internal<float>'
              'std::any::_Manager_internal<double>'
              'std::any::_Manager_external<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > >'
              'std::any::_Manager_external<std::shared_ptr<quarn::QuarnObject> >')
any_manager_suffix='::_S_manage(std::any::_Op, std::any const*, std::any::_Arg*)'

# report_symbols LIBRARY WHAT LIST: prints up to 20 of LIST's symbols, fails naming WHAT.
report_symbols() {
  local count
  count="$(wc -l <<<"$3")"
  head -n 20 <<<"$3" | sed 's/^/  /'
  [ "$count" -le 20 ] || echo "  ... and $((count - 20)) more"
  fail "$1 exports $count $2 (listed above)"
}

exported_symbols() {
  local binding core
  binding="$(dynamic_symbols "$prefix/lib/libQuarnCore$d.so")" || return 1
  core="$(dynamic_symbols "$prefix/lib/libquarn_core$d.so" | cut -f2)" || return 1
  local demangled
  demangled="$(cut -f2 <<<"$binding")"
  # The public interface is there, with the type information applications use...
  local required
  for required in 'quarn::initialize()' 'quarn::version()' 'typeinfo for quarn::QuarnObject' \
                  'typeinfo for quarn::vec3' "${any_managers[@]/%/$any_manager_suffix}"; do
    grep -qxF "$required" <<<"$demangled" || fail "libQuarnCore does not export $required" ||
      return 1
  done
  # ...the library's internals and the core's entry points are not...
  local hidden
  for hidden in 'quarn::detail::fatalError' 'quarn::detail::warning' \
                'quarn::detail::requireCreated' 'quarn_swift_invoke_callback'; do
    if grep -F "$hidden" <<<"$demangled"; then fail "libQuarnCore exports $hidden"; return 1; fi
  done
  # ...and nothing else is.
  local managers leaked templates
  managers="$(printf '%s\n' "${any_managers[@]/%/$any_manager_suffix}")"
  leaked="$(awk -F '\t' -v mangled="$binding_allowed_mangled" \
                 -v demangled="$binding_allowed_demangled" \
              '$1 !~ mangled && $2 !~ demangled { print $2 }' <<<"$binding" |
            grep -vxF "$managers")"
  [ -z "$leaked" ] || { report_symbols libQuarnCore "symbol(s) outside its interface" "$leaked"; return 1; }
  # A function template instantiation demangles with its return type first.
  templates="$(awk -F '\t' -v fn="$binding_function_mangled" \
                 '$1 ~ fn && $2 !~ /^quarn::/ { print $2 }' <<<"$binding")"
  [ -z "$templates" ] ||
    { report_symbols libQuarnCore "instantiation(s) of its own function templates" "$templates"; return 1; }
  # The binding's symbols are all of its SONAME's version node; the core's are unversioned,
  # so that another core need not version its own.
  local node="QUARNCORE_$soversion" misversioned
  misversioned="$(awk -F '\t' -v node="$node" \
                    '$3 != node { print $2 " (version: " ($3 == "" ? "none" : $3) ")" }' \
                    <<<"$binding")"
  [ -z "$misversioned" ] ||
    { report_symbols libQuarnCore "symbol(s) outside version $node" "$misversioned"; return 1; }
  misversioned="$(dynamic_symbols "$prefix/lib/libquarn_core$d.so" |
                  awk -F '\t' '$3 != "" { print $2 "@" $3 }')"
  [ -z "$misversioned" ] || fail "libquarn_core versions its symbols:"$'\n'"$misversioned" || return 1
  # The core exports exactly the functions of its C interface.
  local declared
  declared="$(grep -oE '\bquarn_[a-z0-9_]+\(' "$source_dir/core_api/quarn_core.h" |
              tr -d '(' | sort -u)"
  local extra missing
  extra="$(comm -13 <(echo "$declared") <(sort -u <<<"$core"))"
  missing="$(comm -23 <(echo "$declared") <(sort -u <<<"$core"))"
  [ -z "$extra" ] || fail "libquarn_core exports more than quarn_core.h:" $'\n'"$extra" || return 1
  [ -z "$missing" ] || fail "libquarn_core lacks:" $'\n'"$missing" || return 1
}

# consumer_cmake MODE BUILD_DIR [cmake arguments...]: configures, builds, runs.
consumer_cmake() {
  local mode="$1" dir="$2"
  configure -S "$consumer_dir" -B "$dir" -DQUARN_CONSUMER_MODE="$mode" "${@:3}" &&
    build "$dir" && "$dir/quarn_consumer"
}

package() {
  consumer_cmake package "$work/consumer-package" -DCMAKE_PREFIX_PATH="$prefix" \
    -DQUARN_CONSUMER_VERSION="$version_major.$version_minor" || return 1
  # Before 1.0 an earlier minor is another interface: find_package must refuse it.
  if [ "$version_major" = 0 ] && [ "$version_minor" -gt 0 ]; then
    local older="0.$((version_minor - 1))"
    if configure -S "$consumer_dir" -B "$work/consumer-older" -DQUARN_CONSUMER_MODE=package \
         -DCMAKE_PREFIX_PATH="$prefix" -DQUARN_CONSUMER_VERSION="$older" >"$work/older.log" 2>&1
    then
      fail "find_package(QuarnCore $older) accepted version $version"; return 1
    fi
    grep -q "compatible with requested version \"$older\"" "$work/older.log" ||
      { cat "$work/older.log"; fail "find_package(QuarnCore $older) failed otherwise"; }
  fi
}

# The parent's own install: QuarnCore adds nothing to it, and the installed program runs
# without any QuarnCore library (a subproject's are static unless the parent says so).
subproject() {
  local dir="$work/consumer-subproject" installed="$work/prefix-parent"
  consumer_cmake subproject "$dir" -DQUARN_SOURCE_DIR="$source_dir" &&
    cmake --install "$dir" --prefix "$installed" || return 1
  if [ -e "$installed/include" ] || compgen -G "$installed/lib*/*" >/dev/null; then
    fail "the parent's install copied files of QuarnCore"; return 1
  fi
  needs_no_quarn_library "$installed/bin/quarn_consumer" &&
    env -u LD_LIBRARY_PATH "$installed/bin/quarn_consumer"
}

# A parent that asks for shared libraries and QuarnCore's install rules: its install holds
# them, and its installed program, the build folder gone, loads them from there.
subproject_shared() {
  local dir="$work/consumer-subproject-shared" installed="$work/prefix-parent-shared"
  consumer_cmake subproject "$dir" -DQUARN_SOURCE_DIR="$source_dir" -DBUILD_SHARED_LIBS=ON \
    -DQUARN_INSTALL=ON && cmake --install "$dir" --prefix "$installed" || return 1
  rm -rf "$dir"
  loads_from "$installed/bin/quarn_consumer" "$installed/lib" &&
    env -u LD_LIBRARY_PATH "$installed/bin/quarn_consumer"
}

# The README's hello-world project, as a reader builds it against the installed package.
hello() {
  local dir="$work/hello" output
  configure -S "$source_dir/examples/hello" -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" &&
    build "$dir" && output="$("$dir/hello")" || return 1
  echo "$output"
  grep -qx 'hello, world' <<<"$output" || fail "hello printed no 'hello, world'"
}

# gdb loads the printers with the installed library, by the script in the installed auto-load
# folder (a prefix other than /usr names that folder to gdb), and shows the vector of hello.
gdb_printers() {
  command -v gdb >/dev/null || { echo "skipped: gdb not found"; return 0; }
  local output
  output="$(gdb -batch -nx -iex "add-auto-load-scripts-directory $prefix/share/gdb/auto-load" \
              -iex "add-auto-load-safe-path $prefix" -ex "break quarn::poll" -ex run -ex up \
              -ex "print *v" "$work/hello/hello" 2>&1)" || return 1
  echo "$output"
  grep -q '= vec3(x: 3.0, y: 4.0, z: 0.0)$' <<<"$output" ||
    fail "gdb did not show the vector's components"
}

fetchcontent() {
  consumer_cmake fetchcontent "$work/consumer-fetchcontent" -DQUARN_SOURCE_DIR="$source_dir"
}

pkgconfig() {
  local flags libdir
  export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  flags="$(pkg-config --cflags --libs QuarnCore)" || return 1
  libdir="$(pkg-config --variable=libdir QuarnCore)" || return 1
  echo "pkg-config: $flags"
  # shellcheck disable=SC2086 # the flags are meant to split into words
  "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror "$consumer_dir/main.cpp" $flags \
    -Wl,-rpath,"$libdir" -o "$work/consumer-pkgconfig" && "$work/consumer-pkgconfig"
}

# The installed tree copied elsewhere: its .pc finds everything where the copy is.
relocated_pkgconfig() {
  local moved="$work/moved/prefix" flags libdir program="$work/consumer-relocated"
  mkdir -p "$work/moved" && cp -a "$prefix" "$moved" || return 1
  export PKG_CONFIG_PATH="$moved/lib/pkgconfig"
  flags="$(pkg-config --cflags --libs QuarnCore)" || return 1
  libdir="$(pkg-config --variable=libdir QuarnCore)" || return 1
  echo "pkg-config: $flags"
  case "$flags" in *"$prefix/"*) fail "the moved .pc still names $prefix"; return 1 ;; esac
  [ "$(realpath "$libdir")" = "$(realpath "$moved/lib")" ] ||
    fail "libdir is $libdir, not in $moved" || return 1
  # shellcheck disable=SC2086 # the flags are meant to split into words
  "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror "$consumer_dir/main.cpp" $flags \
    -Wl,-rpath,"$libdir" -o "$program" && "$program" || return 1
  loads_from "$program" "$moved/lib"
}

# Every public template instantiated (strict.cpp) under the warnings a strict application
# turns on, with -Werror, by GCC and by clang++-14 when there is one. The installed headers
# come in through -I, not as system headers (as CMake's imported targets would have them),
# so that a warning inside them is reported. Each compiler adds warnings of its own: GCC's
# -Wnull-dereference follows values across functions, so only with the optimizer on.
strict_flags=(-std=c++20 -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
              -Wzero-as-null-pointer-constant -Wold-style-cast -Wshadow -Wconversion
              -Wsign-conversion -Werror)
strict_gcc_flags=(-O2 -Wnull-dereference)
strict_clang_flags=(-Wcomma -Wnull-dereference)
strict_warnings() {
  local libs libdir compiler compilers=(g++) program
  command -v clang++-14 >/dev/null && compilers+=(clang++-14)
  export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  libs="$(pkg-config --libs QuarnCore)" || return 1
  libdir="$(pkg-config --variable=libdir QuarnCore)" || return 1
  for compiler in "${compilers[@]}"; do
    command -v "$compiler" >/dev/null || fail "$compiler not found" || return 1
    program="$work/consumer-strict-$compiler"
    local own_flags=("${strict_gcc_flags[@]}")
    [[ "$compiler" == clang* ]] && own_flags=("${strict_clang_flags[@]}")
    echo "strict: $compiler ${own_flags[*]}"
    # shellcheck disable=SC2086 # the flags are meant to split into words
    "$compiler" "${strict_flags[@]}" "${own_flags[@]}" -I"$prefix/include" \
      "$consumer_dir/strict.cpp" $libs \
      -Wl,-rpath,"$libdir" -o "$program" && "$program" || return 1
    # Each public header on its own, under the same warnings.
    local header
    for header in "$prefix"/include/QuarnCore/*.hpp; do
      echo "#include <QuarnCore/${header##*/}>" |
        "$compiler" "${strict_flags[@]}" "${own_flags[@]}" -I"$prefix/include" -fsyntax-only \
          -x c++ - || fail "QuarnCore/${header##*/} does not compile on its own" || return 1
    done
  done
  # The headers in layers: a detail header includes no public one but Export.hpp and
  # Version.hpp, which every header may include.
  local upward
  upward="$(grep -HE '#include <QuarnCore/[^/]+>' "$prefix"/include/QuarnCore/detail/*.hpp |
            grep -vE '<QuarnCore/(Export|Version)\.hpp>')"
  [ -z "$upward" ] || fail "a detail header includes a public one: $upward" || return 1
}

# Stands in for another build of the core: ours, built alone and moved to its own folder,
# with a CMake package of its own that defines the imported target OtherCore::core.
other_core="$work/other-core"
other_core_library="$other_core/lib/libquarn_core$d.so.$soversion"
make_other_core() {
  configure -S "$source_dir" -B "$work/build-core" "${library_options[@]}" &&
    build "$work/build-core" --target quarn_core || return 1
  mkdir -p "$other_core/lib/cmake/OtherCore" "$other_core/include" &&
    cp -P "$work"/build-core/core/libquarn_core$d.so* "$other_core/lib/" &&
    cp "$source_dir/core_api/quarn_core.h" "$other_core/include/" || return 1
  cat >"$other_core/lib/cmake/OtherCore/OtherCoreConfig.cmake" <<EOF
get_filename_component(_other_core_prefix "\${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
add_library(OtherCore::core SHARED IMPORTED)
set_target_properties(OtherCore::core PROPERTIES
  IMPORTED_LOCATION "\${_other_core_prefix}/lib/libquarn_core$d.so.$version"
  IMPORTED_SONAME "libquarn_core$d.so.$soversion"
  INTERFACE_INCLUDE_DIRECTORIES "\${_other_core_prefix}/include")
EOF
}

# runs_on_other_core BUILD PREFIX CONSUMER_BUILD [cmake arguments...]: core/ was neither
# built nor installed, and the consumer, built against PREFIX, runs on the other core.
runs_on_other_core() {
  local build="$1" ext_prefix="$2" consumer="$3"
  if compgen -G "$build/core/*.so*" >/dev/null; then
    fail "core/ was built although another core was given"; return 1
  fi
  if compgen -G "$ext_prefix/lib/libquarn_core*" >/dev/null || [ -e "$ext_prefix/include/quarn_core.h" ]
  then
    fail "our core was installed although another core was given"; return 1
  fi
  consumer_cmake package "$consumer" "${@:4}" || return 1
  ldd "$consumer/quarn_consumer" | grep -F "$other_core_library" ||
    fail "the consumer does not load $other_core_library"
}

# By target: the installed package finds the core again through its package, and neither
# it nor the .pc file nor the library's RUNPATH names a folder of this machine.
external_core_target() {
  local build="$work/build-external-target" ext_prefix="$work/prefix-external-target" libs
  configure -S "$source_dir" -B "$build" "${library_options[@]}" -DQUARN_CORE_TARGET=OtherCore::core \
    -DQUARN_CORE_PACKAGE=OtherCore -DCMAKE_PREFIX_PATH="$other_core" &&
    build "$build" && cmake --install "$build" --prefix "$ext_prefix" || return 1
  if grep -rF "$other_core" "$ext_prefix/lib/cmake" "$ext_prefix/lib/pkgconfig" ||
     readelf -d "$ext_prefix/lib/libQuarnCore$d.so" | grep -F "$other_core"; then
    fail "the installed files name $other_core"; return 1
  fi
  libs="$(PKG_CONFIG_PATH="$ext_prefix/lib/pkgconfig" pkg-config --libs QuarnCore)" || return 1
  echo "pkg-config: $libs"
  grep -qw -- "-lquarn_core$d" <<<"$libs" || fail "QuarnCore.pc does not name the core" || return 1
  runs_on_other_core "$build" "$ext_prefix" "$work/consumer-external-target" \
    -DCMAKE_PREFIX_PATH="$ext_prefix;$other_core"
}

# By the deprecated paths: still working, with a deprecation message.
external_core_paths() {
  local build="$work/build-external-paths" ext_prefix="$work/prefix-external-paths"
  configure -S "$source_dir" -B "$build" "${library_options[@]}" \
    -DQUARN_EXTERNAL_CORE_LIBRARY="$other_core/lib/libquarn_core$d.so" \
    -DQUARN_EXTERNAL_CORE_INCLUDE_DIR="$other_core/include" >"$work/paths.log" 2>&1 ||
    { cat "$work/paths.log"; return 1; }
  grep -q 'Deprecation Warning' "$work/paths.log" && grep -q QUARN_CORE_TARGET "$work/paths.log" ||
    fail "no deprecation message naming QUARN_CORE_TARGET" || return 1
  build "$build" && cmake --install "$build" --prefix "$ext_prefix" &&
    runs_on_other_core "$build" "$ext_prefix" "$work/consumer-external-paths" \
      -DCMAKE_PREFIX_PATH="$ext_prefix"
}

# The static libraries: installed, then linked through the CMake package into the consumer,
# into a shared library of it (the plugin, loaded by its host) and into a program that starts
# the core from a global constructor, and through pkg-config.
static_prefix="$work/prefix-static"

install_static() {
  configure -S "$source_dir" -B "$work/build-static" "${library_options[@]}" \
    -DBUILD_SHARED_LIBS=OFF &&
    build "$work/build-static" &&
    cmake --install "$work/build-static" --prefix "$static_prefix" || return 1
  local file
  for file in lib/libQuarnCore$d.a lib/libquarn_core$d.a lib/cmake/QuarnCore/QuarnCoreTargets.cmake \
              lib/pkgconfig/QuarnCore.pc; do
    [ -f "$static_prefix/$file" ] || fail "not installed: $file" || return 1
  done
  if compgen -G "$static_prefix/lib/*.so*" >/dev/null; then
    fail "the static build installed a shared library"; return 1
  fi
  grep -qx '#define QUARN_STATIC_LIBRARY 1' "$static_prefix/include/QuarnCore/Export.hpp" ||
    fail "the installed Export.hpp does not say the library is static"
}

# needs_no_quarn_library FILE: FILE loads no QuarnCore library, directly or not.
# loads_from PROGRAM FOLDER: the loader finds both libraries PROGRAM needs in FOLDER.
loads_from() {
  local library loaded
  for library in QuarnCore$d quarn_core$d; do
    loaded="$(env -u LD_LIBRARY_PATH ldd "$1" |
              awk -v name="lib$library.so.$soversion" '$1 == name { print $3 }')"
    [ "$(realpath "$(dirname "$loaded")")" = "$(realpath "$2")" ] ||
      fail "lib$library.so.$soversion loaded from '$loaded', not from $2" || return 1
  done
}

needs_no_quarn_library() {
  if ldd "$1" | grep -E "lib(QuarnCore|quarn_core)$d?\.so"; then
    fail "$1 needs a QuarnCore shared library"; return 1
  fi
}

static_package() {
  local dir="$work/consumer-static"
  configure -S "$consumer_dir" -B "$dir" -DQUARN_CONSUMER_MODE=package \
    -DCMAKE_PREFIX_PATH="$static_prefix" -DQUARN_CONSUMER_STATIC=ON &&
    build "$dir" || return 1
  local plugin="$dir/libquarn_consumer_plugin.so"
  needs_no_quarn_library "$dir/quarn_consumer" && needs_no_quarn_library "$plugin" &&
    "$dir/quarn_consumer" && "$dir/quarn_consumer_plugin_host" "$plugin" &&
    "$dir/quarn_consumer_early_initialize" first "second argument" || return 1
  # The plugin exports its own function and nothing of QuarnCore's.
  local exported leaked
  exported="$(dynamic_symbols "$plugin")" || return 1
  cut -f1 <<<"$exported" | grep -qx consumer_plugin_run ||
    fail "the plugin does not export consumer_plugin_run" || return 1
  leaked="$(awk -F '\t' -v mangled="$binding_allowed_mangled" -v demangled="$binding_allowed_demangled" \
              '$1 ~ mangled || $1 ~ /^quarn_/ || $2 ~ demangled { print $2 }' <<<"$exported")"
  [ -z "$leaked" ] || { report_symbols "the plugin" "symbol(s) of QuarnCore" "$leaked"; return 1; }
}

# A top-level configure with the tests on but no GoogleTest says what to install and how to
# build without tests.
no_googletest() {
  local log="$work/no-googletest.log"
  if configure -S "$source_dir" -B "$work/build-no-googletest" \
       -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE >"$log" 2>&1; then
    fail "the tests were configured without GoogleTest"; return 1
  fi
  cat "$log"
  grep -q 'libgtest-dev' "$log" && grep -q -- '-DBUILD_TESTING=OFF' "$log" ||
    fail "the message names neither the package nor -DBUILD_TESTING=OFF"
}

# A Release build installed over the Debug one: both stay, the CMake package gives each
# configuration of a program its own, and the .pc file (the last one installed) still
# finds its libraries.
debug_and_release() {
  local build="$work/build-release" type dir expected library flags
  configure -S "$source_dir" -B "$build" "${library_options[@]}" -DCMAKE_BUILD_TYPE=Release &&
    build "$build" && cmake --install "$build" --prefix "$prefix" || return 1
  for library in QuarnCore quarn_core QuarnCore$d quarn_core$d; do
    [ -f "$prefix/lib/lib$library.so.$version" ] || fail "lib$library.so.$version is gone" || return 1
  done
  for type in Debug Release; do
    dir="$work/consumer-$type"
    expected="libQuarnCore$([ "$type" = Debug ] && echo "$d").so.$soversion"
    consumer_cmake package "$dir" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE="$type" &&
      ldd "$dir/quarn_consumer" | grep -E "^\s*$expected " ||
      fail "the $type consumer does not load $expected" || return 1
  done
  export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  flags="$(pkg-config --cflags --libs QuarnCore)" || return 1
  echo "pkg-config: $flags"
  # shellcheck disable=SC2086 # the flags are meant to split into words
  "$cxx" -std=c++20 "$consumer_dir/main.cpp" $flags -Wl,-rpath,"$prefix/lib" \
    -o "$work/consumer-release-pkgconfig" && "$work/consumer-release-pkgconfig"
}

static_pkgconfig() {
  local flags program="$work/consumer-static-pkgconfig"
  export PKG_CONFIG_PATH="$static_prefix/lib/pkgconfig"
  flags="$(pkg-config --static --cflags --libs QuarnCore)" || return 1
  echo "pkg-config --static: $flags"
  # shellcheck disable=SC2086 # the flags are meant to split into words
  "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror "$consumer_dir/main.cpp" $flags \
    -o "$program" && needs_no_quarn_library "$program" && "$program"
}

for tool in cmake ninja pkg-config nm c++filt readelf ldd "$cxx"; do
  command -v "$tool" >/dev/null || { echo "FAIL tools: $tool not found"; exit 1; }
done

step install install_library
step exported-symbols exported_symbols
step find_package package
step hello hello
step gdb-printers gdb_printers
step add_subdirectory subproject
step add_subdirectory-shared-install subproject_shared
step FetchContent fetchcontent
step pkg-config pkgconfig
step pkg-config-relocated relocated_pkgconfig
step strict-warnings strict_warnings
step other-core make_other_core
step external-core-target external_core_target
step external-core-paths external_core_paths
step static-install install_static
step static-find_package static_package
step static-pkg-config static_pkgconfig
step no-googletest no_googletest
step debug-and-release debug_and_release

if [ "$failures" -ne 0 ]; then
  echo "consumer: $failures step(s) failed"
  exit 1
fi
echo "consumer: all steps passed"
