#!/usr/bin/env python3
"""Reads ctest's log of the last run (Testing/Temporary/LastTest.log) and prints, for each
entry that failed, a few lines: the test that was running when it ended, the failed
assertions, the stack of a crash with its functions named, and the memory checker's one-line
findings. A run's log is long, and a log kept only in part still ends with these."""
import re
import subprocess
import sys

ENTRY = re.compile(r"^\d+/\d+ Testing: (\S+)$")
RUN = re.compile(r"^\[ RUN      \] (\S+)")
ENDED = re.compile(r"^\[ +(?:OK|FAILED|SKIPPED) +\] (\S+)")
FAILURE = re.compile(r"^(\S+:\d+): Failure$")
# backtrace_symbols_fd(): "module(symbol+0x1f) [0x7f..]", "module(+0x1f) [0x..]" or "module [0x..]".
FRAME = re.compile(r"^(\S+?)\(([^()+]*)(?:\+(0x[0-9a-fA-F]+))?\) ?\[0x[0-9a-fA-F]+\]$")
MAX_FRAMES = 14


def entries(lines):
    name, block = None, []
    for line in lines:
        match = ENTRY.match(line)
        if match:
            if name:
                yield name, block
            name, block = match.group(1), []
        elif name:
            block.append(line)
    if name:
        yield name, block


def run_tool(args):
    try:
        return subprocess.run(args, capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.SubprocessError):
        return ""


def frame_names(frames):
    """The function of each frame: a symbol is demangled; an offset into a module is looked up
    in that module's symbol table."""
    names = []
    for module, symbol, offset in frames:
        if symbol:
            names.append(run_tool(["c++filt", symbol]).strip() or symbol)
        elif offset:
            found = run_tool(["addr2line", "-f", "-C", "-e", module, offset]).splitlines()
            names.append(found[0] if found and found[0] != "??" else f"{module.rsplit('/', 1)[-1]}+{offset}")
        else:
            names.append(module.rsplit("/", 1)[-1])
    return names


def summarise(name, block):
    out = []
    running, failures, crash, memcheck = [], [], None, []
    for index, line in enumerate(block):
        if line.startswith("Test Passed."):
            return []
        match = RUN.match(line)
        if match:
            running.append(match.group(1))
            continue
        match = ENDED.match(line)
        if match and match.group(1) in running:
            running.remove(match.group(1))
            continue
        match = FAILURE.match(line)
        if match:
            detail = block[index + 1].strip() if index + 1 < len(block) else ""
            failures.append(f"{match.group(1)}: {detail}")
            continue
        if line.startswith("*** crashed"):
            crash = []
            continue
        match = FRAME.match(line.strip()) if crash is not None else None
        if match:
            if len(crash) < MAX_FRAMES + 3:
                crash.append(match.groups())
            continue
        if line.startswith("memcheck: "):
            memcheck.append(line)
    status = next((l for l in block if l.startswith("Test time")), "")
    out.append(f"failed: {name}: " + (f"while {', '.join(running)} ran" if running else "no test was running") +
               (f" ({status.strip()})" if status else ""))
    out.extend(f"  assertion: {f}" for f in failures[:5])
    if crash:
        # The handler's own frames and the signal return come first.
        names = frame_names(crash)
        while names and ("printStackOnCrash" in names[0] or names[0] in ("__restore_rt", "libc.so.6")):
            names.pop(0)
        out.append("  crash: " + " < ".join(names[:MAX_FRAMES]))
    out.extend(f"  {m}" for m in memcheck[:5])
    return out


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "Testing/Temporary/LastTest.log"
    try:
        with open(path, encoding="utf-8", errors="replace") as log:
            lines = [line.rstrip("\n") for line in log]
    except OSError as error:
        print(f"no test log to summarise: {error}")
        return
    summary = [line for name, block in entries(lines) for line in summarise(name, block)]
    if summary:
        print("\nWhat the failed entries were doing when they ended:")
        print("\n".join(summary))


if __name__ == "__main__":
    main()
