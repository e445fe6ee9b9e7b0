# SPDX-License-Identifier: MIT
# Imported into lldb at the subject's stop: writes "<expression>\t<lldb's summary>" for each
# expression of the subject's file (check.py names both files and compares them).
import os


def __lldb_init_module(debugger, internal_dict):
    thread = debugger.GetSelectedTarget().GetProcess().GetSelectedThread()
    frame = thread.GetFrameAtIndex(1)  # the subject's main, which called the stop
    thread.SetSelectedFrame(1)
    with open(os.environ["QUARN_EXPECTED"]) as lines, \
            open(os.environ["QUARN_PRINTED"], "w") as out:
        for line in lines:
            expression = line.split("\t")[0]
            value = frame.GetValueForVariablePath(expression)
            printed = value.GetSummary() if value.IsValid() else None
            if printed is None:
                printed = "<lldb: no summary: %s>" % value.GetError().GetCString()
            out.write("%s\t%s\n" % (expression, printed))
