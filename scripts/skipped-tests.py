#!/usr/bin/env python3
"""Lists the tests that did not run, from the JUnit files ctest wrote (--output-junit).

Usage: skipped-tests.py FILE...
Prints one line per skip, "NAME: REASON", sorted:
- a ctest test that skipped as a whole (its SKIP_RETURN_CODE, 77 for the end-to-end scripts):
  its name and the line of its output that says why (the last one holding "skipped", else its
  last line);
- a GoogleTest case skipped inside a test that ran (GTEST_SKIP): "Suite.Case" and the message
  the test gave, or "skipped" when it gave none.
A file that cannot be read is named in a line of its own ("FILE: unreadable ...") so that a
stage whose results are missing never reads as a stage that skipped nothing.
"""
import re
import sys
import xml.etree.ElementTree as ET

# XML 1.0 has no place for most control characters, which test output may hold (progress lines,
# terminal colours); ctest writes some of them as they are or as character references.
_BAD_CHARS = re.compile(r"[\x00-\x08\x0b\x0c\x0e-\x1f]")
_BAD_REFS = re.compile(r"&#(?:x0*(?:[0-8bBcCeEfF]|1[0-9a-fA-F])|0*(?:[0-8]|1[1-24-9]|2[0-9]|3[01]));")

_GTEST_RUN = re.compile(r"^\[ RUN      \] (\S+)")
_GTEST_SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+) \(")
_GTEST_SKIP_AT = re.compile(r"^.*:\d+: Skipped$")


def _whole_test_reason(out):
    lines = [l.strip() for l in out.replace("\r", "\n").split("\n") if l.strip()]
    said = [l for l in lines if "skipped" in l.lower()]
    if said:
        return said[-1]
    return lines[-1] if lines else "no reason given"


def _gtest_skips(out):
    """(case, reason) for each "[  SKIPPED ] Suite.Case (N ms)" line."""
    skips = []
    message = []
    in_skip = False
    for line in out.replace("\r", "\n").split("\n"):
        if _GTEST_RUN.match(line):
            message, in_skip = [], False
            continue
        m = _GTEST_SKIPPED.match(line)
        if m:
            reason = " ".join(l.strip() for l in message if l.strip()) or "skipped"
            skips.append((m.group(1), reason))
            message, in_skip = [], False
            continue
        if _GTEST_SKIP_AT.match(line):
            in_skip = True
            message = []
        elif in_skip:
            message.append(line)
    return skips


def main(paths):
    found = set()
    for path in paths:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            root = ET.fromstring(_BAD_REFS.sub("", _BAD_CHARS.sub("", text)))
        except (OSError, ET.ParseError) as e:
            found.add(f"{path}: unreadable ({e})")
            continue
        for case in root.iter("testcase"):
            name = case.get("name", "?")
            out = case.findtext("system-out") or ""
            if case.find("skipped") is not None or case.get("status") == "notrun":
                found.add(f"{name}: {_whole_test_reason(out)}")
                continue
            for gcase, reason in _gtest_skips(out):
                found.add(f"{gcase}: {reason}")
    for line in sorted(found):
        print(line)


if __name__ == "__main__":
    main(sys.argv[1:])
