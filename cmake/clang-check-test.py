#!/usr/bin/env python3
"""Tests cmake/clang-check.py with the real clang on small checkouts in a temporary folder.

Usage: clang-check-test.py CLANG
"""
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "clang-check.py")
CLANG = None

# A form GCC takes and clang refuses: a dependent type without typename in an alias.
CLANG_ONLY = "template <class T> struct Probe { using X = T::value_type; };\n"


class ClangCheckTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="clang-check-test-")
        self.cache = os.path.join(self.top, "cache")
        self.log = os.path.join(self.top, "runs.log")
        # The compiler: clang behind a script that counts its runs.
        self.cc = os.path.join(self.top, "clang")
        with open(self.cc, "w") as f:
            f.write(f'#!/bin/sh\necho run >>"{self.log}"\nexec "{CLANG}" "$@"\n')
        os.chmod(self.cc, 0o755)

    def tearDown(self):
        shutil.rmtree(self.top)

    def checkout(self, name):
        """A checkout with a source, its header and a generated header in the build tree that
        names the checkout's own path (as what moc writes does)."""
        root = os.path.join(self.top, name)
        os.makedirs(os.path.join(root, "src"))
        os.makedirs(os.path.join(root, "build", "gen"))
        self.write(root, "src/a.h", "#pragma once\ninline int twice(int x) { return 2 * x; }\n")
        self.write(root, "src/a.cpp", '#include "a.h"\n#include "gen.h"\nint f() { return twice(kGen); }\n')
        self.write(root, "build/gen/gen.h", f'// from {root}/src/a.h\n#pragma once\nconstexpr int kGen = 3;\n')
        self.write(root, "build/group.cpp", f'#include "{root}/src/a.cpp"\n')
        return root

    def write(self, root, rel, text):
        with open(os.path.join(root, rel), "w") as f:
            f.write(text)

    def runs(self):
        if not os.path.exists(self.log):
            return 0
        with open(self.log) as f:
            return len(f.read().split())

    def check(self, root, cache=None):
        """Runs one check of ROOT's group; its status and whether clang ran."""
        before = self.runs()
        b = os.path.join(root, "build")
        stamp = os.path.join(b, "group.stamp")
        if os.path.exists(stamp):
            os.remove(stamp)
        p = subprocess.run(
            [sys.executable, SCRIPT, "--cache", self.cache if cache is None else cache,
             "--source", root, "--binary", b, "--stamp", stamp, "--depfile", stamp + ".d", "--",
             self.cc, "-std=c++20", "-fsyntax-only", "-w", f"-I{root}/src", f"-I{b}/gen",
             os.path.join(b, "group.cpp")],
            capture_output=True, text=True)
        if p.returncode == 0:
            self.assertTrue(os.path.exists(stamp))
            with open(stamp + ".d") as f:
                deps = f.read()
            # The dependency file names this checkout's files, whoever wrote the record.
            self.assertIn(f"{root}/src/a.h", deps)
            self.assertIn(f"{b}/gen/gen.h", deps)
            self.assertNotIn("@S@", deps)
        return p.returncode, self.runs() > before, p.stderr

    def test_an_unchanged_check_is_served_here_and_in_a_clone_elsewhere(self):
        one = self.checkout("one")
        self.assertEqual(self.check(one)[:2], (0, True))
        self.assertEqual(self.check(one)[:2], (0, False))
        # A copy at another path (new inodes and times, the same texts): served too.
        two = os.path.join(self.top, "elsewhere", "two")
        shutil.copytree(one, two)
        self.write(two, "build/gen/gen.h", f'// from {two}/src/a.h\n#pragma once\nconstexpr int kGen = 3;\n')
        self.write(two, "build/group.cpp", f'#include "{two}/src/a.cpp"\n')
        self.assertEqual(self.check(two)[:2], (0, False))

    def test_a_changed_file_runs_clang_again(self):
        root = self.checkout("one")
        self.assertEqual(self.check(root)[:2], (0, True))
        for rel, text in [("src/a.h", "#pragma once\ninline int twice(int x) { return x + x; }\n"),
                          ("build/gen/gen.h", "#pragma once\nconstexpr int kGen = 4;\n"),
                          ("src/a.cpp", '#include "a.h"\n#include "gen.h"\nint g() { return kGen; }\n')]:
            with self.subTest(changed=rel):
                self.write(root, rel, text)
                self.assertEqual(self.check(root)[:2], (0, True))
                self.assertEqual(self.check(root)[:2], (0, False))
        # Other flags are another check.
        with open(os.path.join(root, "build", "group.cpp"), "a") as f:
            f.write("// another group\n")
        self.assertEqual(self.check(root)[:2], (0, True))

    def test_a_source_clang_refuses_fails_every_time(self):
        root = self.checkout("one")
        self.assertEqual(self.check(root)[:2], (0, True))
        self.write(root, "src/a.h", "#pragma once\n" + CLANG_ONLY + "inline int twice(int x) { return 2 * x; }\n")
        for _ in range(2):
            rc, ran, err = self.check(root)
            self.assertNotEqual(rc, 0)
            self.assertTrue(ran)
            self.assertIn("typename", err)
        # Mended: it passes, and the passing text is served from then on.
        self.write(root, "src/a.h", "#pragma once\ninline int twice(int x) { return x * 2; }\n")
        self.assertEqual(self.check(root)[:2], (0, True))
        self.assertEqual(self.check(root)[:2], (0, False))

    def test_without_a_cache_clang_runs_every_time(self):
        root = self.checkout("one")
        for _ in range(2):
            self.assertEqual(self.check(root, cache="")[:2], (0, True))
        self.assertFalse(os.path.exists(self.cache))

    def test_the_cache_keeps_its_bound_dropping_the_least_recently_used(self):
        spec = importlib.util.spec_from_file_location("clang_check", SCRIPT)
        mod = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(mod)
        mod.MAX_BYTES = 10_000
        for i in range(30):
            d = os.path.join(self.cache, f"{i:02x}", "key")
            os.makedirs(d)
            path = os.path.join(d, "record")
            with open(path, "wb") as f:
                f.write(b"x" * 1000)
            os.utime(path, ns=(i * 10**9, i * 10**9))
        mod.trim(self.cache)
        left = sorted(int(top, 16) for top in os.listdir(self.cache)
                      if os.listdir(os.path.join(self.cache, top, "key")))
        self.assertLessEqual(len(left) * 1000, 10_000)
        self.assertEqual(left, list(range(30 - len(left), 30)))


if __name__ == "__main__":
    CLANG = sys.argv.pop(1)
    unittest.main()
