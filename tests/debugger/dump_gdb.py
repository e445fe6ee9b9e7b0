# SPDX-License-Identifier: MIT
# Sourced into gdb at the subject's stop: writes "<expression>\t<what gdb prints>" for each
# expression of the subject's file (check.py names both files and compares them).
import os

import gdb

gdb.execute("up", to_string=True)
with open(os.environ["QUARN_EXPECTED"]) as lines, open(os.environ["QUARN_PRINTED"], "w") as out:
    for line in lines:
        expression = line.split("\t")[0]
        try:
            printed = gdb.parse_and_eval(expression).format_string()
        except gdb.error as error:
            printed = "<gdb error: %s>" % error
        out.write("%s\t%s\n" % (expression, printed))
