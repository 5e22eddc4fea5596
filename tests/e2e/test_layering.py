#!/usr/bin/env python3
"""The platform layer is the only way to Linux: no module outside src/platform
includes an operating-system header, and every include points down the layers."""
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
    for fault in faults:
        print(fault)
    print(f"layering: {len(faults)} fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
