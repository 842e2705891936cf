#!/usr/bin/env python3
"""Finds classes and structs of the global namespace that two libraries under src/ both define.

Every program links several libraries; two global types of one name and different layouts break
the one-definition rule silently: the linker keeps one copy of each inline function or template
instance (a vector's growth code, say) and the other library runs it on its own objects. The
check reads the sources alone: it strips comments and strings, follows namespace blocks by their
braces, and reports each name defined at global scope in more than one library. Exit 1 on a
breach. Usage: check-odr.py [SOURCE_ROOT]
"""
import os
import re
import sys

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
SRC = os.path.join(ROOT, "src")

COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRING = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'')
TOKEN = re.compile(r"\bnamespace\b\s*([A-Za-z_][\w:]*)?\s*\{|\b(?:struct|class)\s+([A-Za-z_]\w*)\s*(?:final\s*)?[:{]|[{}]")


def global_types(text):
    text = STRING.sub('""', COMMENT.sub(" ", text))
    text = "\n".join(l for l in text.splitlines() if not l.lstrip().startswith("#"))
    stack = []  # one entry per open brace: True when it opened a namespace
    found = set()
    for m in TOKEN.finditer(text):
        tok = m.group(0)
        if tok.startswith("namespace"):
            stack.append(True)
        elif m.group(2):
            if not stack:
                found.add(m.group(2))
            if tok.endswith("{"):
                stack.append(False)
        elif tok == "{":
            stack.append(False)
        elif tok == "}" and stack:
            stack.pop()
    return found


def main():
    owners = {}
    for lib in sorted(os.listdir(SRC)):
        base = os.path.join(SRC, lib)
        if not os.path.isdir(base):
            continue
        for dirpath, _, files in os.walk(base):
            for f in files:
                if not f.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, f)
                with open(path, encoding="utf-8", errors="replace") as fh:
                    for name in global_types(fh.read()):
                        owners.setdefault(name, {}).setdefault(lib, path)
    status = 0
    for name, libs in sorted(owners.items()):
        if len(libs) > 1:
            where = ", ".join(os.path.relpath(p, ROOT) for p in libs.values())
            print(f"check-odr: {name} is defined at global scope in several libraries: {where}")
            status = 1
    if status == 0:
        print("check-odr: no global class or struct name is defined by two libraries")
    return status


if __name__ == "__main__":
    sys.exit(main())
