#!/usr/bin/env python3
"""The platform layer is the only way to Linux: no module outside src/platform
includes an operating-system header, and every include points down the layers.
Inside term/ the modules keep the order that src/term/pager.h states: each
includes only the term modules below it, so none calls up the order."""
import os
import re
import sys

SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SRC = os.path.join(SOURCE_DIR, "src")

# Headers of the C library and the C++ standard library are fine; these are the system's.
OS_HEADER = re.compile(
    r'#\s*include\s*<(unistd\.h|fcntl\.h|termios\.h|poll\.h|dirent\.h|signal\.h|pty\.h|'
    r'dlfcn\.h|pthread\.h|termcap\.h|curses\.h|term\.h|ncurses\.h|(sys|linux|asm|net|netinet|arpa)/[^>]+)>')
INCLUDE = re.compile(r'#\s*include\s*"([a-z]+)/')

# The layers, lowest first: a folder may include its own headers and those
# of the folders below it, never one above. The build enforces the same order.
LAYERS = ["platform", "sys", "state", "comm", "term", "door", "sysop", "chat"]
ALLOWED = {layer: set(LAYERS[: i + 1]) for i, layer in enumerate(LAYERS)}

TERM = os.path.join(SRC, "term")
TERM_INCLUDE = re.compile(r'#\s*include\s*"term/([a-z_]+)\.h"')
# The header that states term/'s order: a comment line with this phrase, then
# the module names joined by "<" on the comment lines indented below it.
ORDER_HEADER = os.path.join(TERM, "pager.h")
ORDER_PHRASE = "term/ in order, lowest first"


def term_order():
    """term/'s modules, lowest first, as its header states them; None if it does not."""
    with open(ORDER_HEADER, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for at, line in enumerate(lines):
        if ORDER_PHRASE in line:
            chain = []
            for following in lines[at + 1:]:
                m = re.match(r"//\s{2,}(.*)$", following)
                if not m:
                    break
                chain.append(m.group(1))
            names = [name.strip() for name in " ".join(chain).split("<")]
            return [name for name in names if name]
    return None


def term_faults():
    """Every term module in the stated order once, and each including only those below it."""
    order = term_order()
    if order is None:
        return [f"{os.path.relpath(ORDER_HEADER, SRC)}: no line with \"{ORDER_PHRASE}\""]
    faults = []
    modules = sorted({os.path.splitext(name)[0] for name in os.listdir(TERM)
                      if name.endswith((".cpp", ".h"))})
    for module in modules:
        if order.count(module) != 1:
            times = order.count(module)
            faults.append(f"term/{module} is in term/'s order {times} times, not once")
    for name in order:
        if name not in modules:
            faults.append(f"term/'s order names {name}, which is not a term module")
    rank = {name: i for i, name in enumerate(order)}
    for name in sorted(os.listdir(TERM)):
        module = os.path.splitext(name)[0]
        if module not in rank or not name.endswith((".cpp", ".h")):
            continue
        with open(os.path.join(TERM, name), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = TERM_INCLUDE.search(line)
                if m and m.group(1) != module and rank.get(m.group(1), len(order)) > rank[module]:
                    faults.append(f"term/{name}:{number}: {module} must not include term/"
                                  f"{m.group(1)}.h, which is not below it: {line.strip()}")
    return faults


def main():
    faults = []
    for folder in sorted(os.listdir(SRC)):
        for root, _, files in os.walk(os.path.join(SRC, folder)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(root, name)
                rel = os.path.relpath(path, SRC)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        if folder != "platform" and OS_HEADER.search(line):
                            faults.append(f"{rel}:{number}: operating-system header: {line.strip()}")
                        m = INCLUDE.search(line)
                        allowed = ALLOWED.get(folder, set())
                        if m and m.group(1) not in allowed:
                            faults.append(f"{rel}:{number}: {folder} must not include {m.group(1)}/: "
                                          f"{line.strip()}")
    faults += term_faults()
    for fault in faults:
        print(fault)
    print(f"layering: {len(faults)} fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
