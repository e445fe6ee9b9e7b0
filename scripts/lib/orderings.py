#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that every atomic operation of the libraries states its ordering argument.

    orderings.py ROOT

Every ordered atomic operation (an acquire, release, acq_rel or seq_cst order, a fence, or a
call that leaves the order to its seq_cst default) in core/src, binding and internal has,
on its own lines or in the comment just above it, a label naming its partner, e.g.
"(U3) pairs with (P1) in protect()", or the words "no partner" and why. A label is a
capital, or one or two capitals and a number, in parentheses; each one must stand at two
sites at least, the operation and its partner, so a label left at one site (its partner
renamed or gone) fails, unless it says it "pairs with itself" (two threads running one
operation, each the other's partner). Prints what is missing and exits 1; when nothing is,
prints how many ordered operations it checked and exits 0.
"""

import pathlib
import re
import sys

SOURCES = ("core/src", "binding", "internal")
LABEL = re.compile(r"\(([A-Z]|[A-Z]{1,2}[0-9]+)\)")
ORDERED = re.compile(r"memory_order_(acquire|release|acq_rel|seq_cst|consume)\b|atomic_thread_fence")
# Member calls of std::atomic whose order may be left out, and then is seq_cst.
CALL = re.compile(
    r"(?:\.|->)(load|store|exchange|fetch_add|fetch_sub|fetch_and|fetch_or|fetch_xor|"
    r"compare_exchange_weak|compare_exchange_strong|test_and_set)\(")


def code_and_comment(line):
    """The line's code and its // comment, ignoring // inside string and character literals."""
    quote = None
    i = 0
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\":
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
        elif line.startswith("//", i):
            return line[:i], line[i + 2:]
        i += 1
    return line, ""


def call_arguments(lines, row, start):
    """The text of the call's arguments from lines[row][start:] (just after its "(")."""
    depth = 1
    text = []
    for r in range(row, min(row + 8, len(lines))):
        code = lines[r][0][start:] if r == row else lines[r][0]
        for c in code:
            depth += c == "("
            depth -= c == ")"
            if depth == 0:
                return "".join(text)
            text.append(c)
        start = 0
    return "".join(text)


def statement_rows(lines, row):
    """The rows of the statement holding row, and the comment-only rows right above it."""
    first = row
    while first > 0:
        code = lines[first - 1][0].strip()
        if not code or code.endswith((";", "{", "}", ":")) or code.startswith("#"):
            break
        first -= 1
    last = row
    while last + 1 < len(lines) and not lines[last][0].rstrip().endswith((";", "{", "}")):
        last += 1
    while first > 0 and not lines[first - 1][0].strip() and lines[first - 1][1]:
        first -= 1
    return range(first, last + 1)


def check(root):
    files = sorted(p for d in SOURCES for p in (root / d).rglob("*")
                   if p.suffix in (".hpp", ".cpp", ".h"))
    sites = {}
    missing = []
    operations = 0
    for path in files:
        name = path.relative_to(root)
        lines = [code_and_comment(line) for line in path.read_text().splitlines()]
        for row, (code, comment) in enumerate(lines):
            for label in LABEL.findall(comment):
                # An operation that two threads run, each the other's partner, is one site.
                weight = 2 if "pairs with itself" in comment else 1
                sites.setdefault(label, set()).update((name, row + 1, n) for n in range(weight))
            ordered = bool(ORDERED.search(code))
            for call in CALL.finditer(code):
                if "memory_order" not in call_arguments(lines, row, call.end()):
                    ordered = True
            if not ordered:
                continue
            operations += 1
            stated = " ".join(lines[r][1] for r in statement_rows(lines, row))
            if not LABEL.search(stated) and "no partner" not in stated:
                missing.append(f"{name}:{row + 1}: {code.strip()}")
    alone = [f"{min(where)[0]}:{min(where)[1]}: ({label}) stands at this site only"
             for label, where in sorted(sites.items()) if len(where) < 2]
    for line in missing:
        print(f"{line}\n    an ordered atomic operation without a partner's label or 'no partner'")
    for line in alone:
        print(line)
    if missing or alone:
        return 1
    print(f"{operations} ordered operations")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
        print(__doc__.strip())
        sys.exit(0 if sys.argv[1:] == ["--help"] else 2)
    sys.exit(check(pathlib.Path(sys.argv[1])))
