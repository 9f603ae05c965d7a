#!/usr/bin/env python3
"""Passes valgrind's text report through as it comes, then prints each error or leak record
that has a stack once more on one line: what valgrind said, then the functions of the stack,
innermost first."""
import re
import sys

HEAD = re.compile(r"^==\d+== +(\S.*)$")
FRAME = re.compile(r"^==\d+==    (?:at|by) 0x[0-9A-Fa-f]+: (.*?)(?: \((?:in )?([^()]*)\))?$")


def name(match):
    function, where = match.group(1), match.group(2) or ""
    if function and function != "???":
        return function
    return where.rsplit("/", 1)[-1] or "???"


def main():
    records = []
    last_text = None
    current = None
    for line in sys.stdin:
        sys.stderr.write(line)
        line = line.rstrip("\n")
        frame = FRAME.match(line)
        if frame:
            if current is None:
                current = (last_text or "?", [])
                records.append(current)
            current[1].append(name(frame))
            continue
        current = None
        head = HEAD.match(line)
        last_text = head.group(1) if head else None
    sys.stderr.flush()
    # The error's own stack only: further explanations ("Address ... was free'd") start with
    # "Address", "Block" or "Uninitialised" and follow it.
    errors = [r for r in records if not re.match(r"(Address |Block was|Uninitialised value)", r[0])]
    for text, frames in errors:
        print(f"memcheck: {text} | " + " < ".join(frames[:16]))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
