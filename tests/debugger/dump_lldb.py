# SPDX-License-Identifier: MIT
# Imported into lldb at the subject's stop: writes "<expression>\t<lldb's summary>" for each
# expression of the subject's file (check.py names both files and compares them).
import os


def summary(value):
    printed = value.GetSummary() if value.IsValid() else None
    return printed if printed is not None else "<lldb: no summary: %s>" % value.GetError()


def __lldb_init_module(debugger, internal_dict):
    thread = debugger.GetSelectedTarget().GetProcess().GetSelectedThread()
    frame = thread.GetFrameAtIndex(1)  # the subject's main, which called the stop
    thread.SetSelectedFrame(1)
    with open(os.environ["QUARN_EXPECTED"]) as lines, \
            open(os.environ["QUARN_PRINTED"], "w") as out:
        for line in lines:
            expression = line.split("\t")[0]
            printed = summary(frame.GetValueForVariablePath(expression.lstrip("*")))
            if expression.startswith("*"):
                # The pointer shows the wrapper's summary; so does the wrapper itself where
                # lldb can dereference the pointer (not in a Clang build: no complete type).
                target = frame.GetValueForVariablePath(expression)
                if target.IsValid() and target.GetError().Success() and \
                        summary(target) != printed:
                    printed = "<pointer: %s; object: %s>" % (printed, summary(target))
            out.write("%s\t%s\n" % (expression, printed))
