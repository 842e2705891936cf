#!/usr/bin/env python3
"""Checks that compiled objects do not depend on where the checkout is.

Usage: check-cache-paths.py BUILD_DIR SOURCE_DIR
Reads BUILD_DIR/compile_commands.json and fails (status 1, one line per offending compile) when a
compile's macro definition (-D) holds the checkout's or the build tree's absolute path: such an
object differs in every clone, so the compiler cache never serves it to a checkout at another
path. Test code names those paths through VexoTestPath (tests/support/TestPaths.h); the one source
that holds the roots, tests/support/TestPaths.cpp, is the exception. Paths elsewhere on the
command line are fine: the cache rewrites them relative to the checkout.
"""
import json
import os
import shlex
import sys

ROOTS_SOURCE = os.path.join("tests", "support", "TestPaths.cpp")


def main(build_dir, source_dir):
    path = os.path.join(build_dir, "compile_commands.json")
    try:
        with open(path, encoding="utf-8") as f:
            entries = json.load(f)
    except (OSError, ValueError) as e:
        print(f"check-cache-paths: cannot read {path}: {e}")
        return 1
    roots = {os.path.realpath(source_dir), os.path.realpath(build_dir),
             os.path.abspath(source_dir), os.path.abspath(build_dir)}
    found = []
    for entry in entries:
        source = entry.get("file", "")
        if os.path.relpath(os.path.realpath(source), os.path.realpath(source_dir)) == ROOTS_SOURCE:
            continue
        args = entry.get("arguments") or shlex.split(entry.get("command", ""))
        for i, arg in enumerate(args):
            define = arg[2:] if arg.startswith("-D") else None
            if arg == "-D" and i + 1 < len(args):
                define = args[i + 1]
            if define and any(root in define for root in roots):
                found.append(f"{os.path.relpath(source, source_dir)}: -D{define}")
    for line in sorted(set(found)):
        print(f"check-cache-paths: the checkout's path in a definition: {line}")
    return 1 if found else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print("usage: check-cache-paths.py BUILD_DIR SOURCE_DIR")
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
