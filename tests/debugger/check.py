#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the subject under gdb or lldb in batch mode, with QuarnCore's printers loaded from
MODULE_DIR, and compares what the debugger prints at the stop with what the subject wrote.
Exits 77 (skipped) when the debugger is not there."""

import glob
import os
import subprocess
import sys

SKIPPED = 77


def lldb_python_path(lldb):
    """The folder of lldb's own Python module. Debian's lldb-14 reports one that does not
    exist (`lldb -P`), so the package's folder is looked up beside the program."""
    reported = subprocess.run([lldb, "-P"], capture_output=True, text=True).stdout.strip()
    if os.path.exists(os.path.join(reported, "lldb", "embedded_interpreter.py")):
        return reported
    llvm = os.path.dirname(os.path.dirname(os.path.realpath(lldb)))
    found = glob.glob(os.path.join(llvm, "lib", "python3*", "dist-packages", "lldb",
                                   "embedded_interpreter.py"))
    return os.path.dirname(os.path.dirname(found[0])) if found else None


def command(debugger, program, module_dir, here, subject, expected):
    if debugger == "gdb":
        return [program, "-batch", "-nx",
                "-ex", "source " + os.path.join(module_dir, "quarncore_gdb.py"),
                "-ex", "break quarn_debugger_stop", "-ex", "run " + expected,
                "-ex", "source " + os.path.join(here, "dump_gdb.py"),
                "-ex", "kill", subject]
    return [program, "--batch", "--no-lldbinit",
            "-o", "command script import " + os.path.join(module_dir, "quarncore_lldb.py"),
            "-o", "breakpoint set --name quarn_debugger_stop", "-o", "run " + expected,
            "-o", "command script import " + os.path.join(here, "dump_lldb.py"),
            "-o", "kill", subject]


def main():
    debugger, program, module_dir, subject, work = sys.argv[1:6]
    if not program or program.endswith("NOTFOUND") or not os.path.exists(program):
        print("skipped: %s not found (Debian package %s)"
              % (debugger, "gdb" if debugger == "gdb" else "lldb-14 and python3-lldb-14"))
        return SKIPPED
    # The printers are imported from the source tree, which stays as it is.
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    if debugger == "lldb":
        python_path = lldb_python_path(program)
        if python_path is None:
            print("skipped: lldb's Python module not found (Debian package python3-lldb-14)")
            return SKIPPED
        env["PYTHONPATH"] = python_path
        # lldb's Python takes its library from the first python3 on PATH: the system's one,
        # beside the program, not one of a virtual environment or pyenv.
        env["PATH"] = os.path.dirname(program) + os.pathsep + env.get("PATH", "")
    os.makedirs(work, exist_ok=True)
    expected = os.path.join(work, debugger + ".expected")
    printed = os.path.join(work, debugger + ".printed")
    for stale in (expected, printed):
        if os.path.exists(stale):
            os.remove(stale)
    env.update(QUARN_EXPECTED=expected, QUARN_PRINTED=printed)
    here = os.path.dirname(os.path.abspath(__file__))
    run = subprocess.run(command(debugger, program, module_dir, here, subject, expected),
                         env=env, capture_output=True, text=True, timeout=240)
    if not os.path.exists(printed):
        print(run.stdout, run.stderr, sep="\n")
        print("FAILED: %s printed nothing at the stop" % debugger)
        return 1
    with open(expected) as e, open(printed) as p:
        pairs = list(zip(e.read().splitlines(), p.read().splitlines()))
    failures = [(want, got) for want, got in pairs if want != got]
    for want, got in failures:
        print("expected: %s\n printed: %s" % (want, got))
    print("%s: %d of %d expressions printed as the program writes them"
          % (debugger, len(pairs) - len(failures), len(pairs)))
    return 1 if failures or not pairs else 0


if __name__ == "__main__":
    sys.exit(main())
