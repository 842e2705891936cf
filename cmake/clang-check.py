#!/usr/bin/env python3
"""Runs one clang syntax check of the build (vexo_clang_check), served from a cache of earlier
checks that passed.

  clang-check.py --cache DIR --source S --binary B --stamp STAMP --depfile D -- CLANG ARGS... FILE

A check that passed is recorded under DIR by what it read: the compiler (its real path, size and
time), its arguments and the list of every file its dependency file named with the hash of each
one's text (and its inode, size and times: a file whose signature is unchanged is not read
again). The checkout's and the build tree's paths are written as @S@ and @B@ wherever they
appear (arguments, file names, file texts), so a clone at another path with the same sources is
served too. A check whose record matches (every file present with the same text) writes its
dependency file and its stamp and does not run clang; anything else runs clang, and only a check
that passed is recorded. A failure is never recorded: a source clang refuses fails every time.
DIR is kept under MAX_BYTES (the least recently used records go first). An empty --cache runs
clang every time.
"""
import hashlib
import os
import sys
import time
import zlib

FORMAT = b"vexo-clang-check 2\n"
MAX_BYTES = 64 << 20  # whole cache
MAX_RECORDS_PER_KEY = 4  # records tried for one command (its sources' recent versions)


def parse_args(argv):
    opts = {"--cache": "", "--source": None, "--binary": None, "--stamp": None, "--depfile": None}
    i = 0
    while i < len(argv) and argv[i] != "--":
        if argv[i] not in opts or i + 1 >= len(argv):
            sys.exit(f"clang-check.py: unknown or incomplete option {argv[i]}")
        opts[argv[i]] = argv[i + 1]
        i += 2
    command = argv[i + 1:]
    if not command or None in opts.values():
        sys.exit(__doc__.strip().splitlines()[2])
    return opts["--cache"], opts["--source"], opts["--binary"], opts["--stamp"], opts["--depfile"], command


class Paths:
    """Writes the checkout's and the build tree's own paths as @S@ and @B@, and back."""

    def __init__(self, source, binary):
        roots = [(os.path.abspath(binary), "@B@"), (os.path.abspath(source), "@S@")]
        # The longer first: the build tree usually lies inside the checkout.
        roots.sort(key=lambda r: len(r[0]), reverse=True)
        self.roots = roots
        self.broots = [(r.encode(), m.encode()) for r, m in roots]

    def norm(self, text):
        for root, mark in self.roots:
            text = text.replace(root, mark)
        return text

    def norm_bytes(self, data):
        for root, mark in self.broots:
            data = data.replace(root, mark)
        return data

    def real(self, name):
        for root, mark in self.roots:
            if name.startswith(mark):
                return root + name[len(mark):]
        return name


def compiler_id(clang):
    path = clang
    if os.sep not in path:
        for d in os.environ.get("PATH", "").split(os.pathsep):
            if os.access(os.path.join(d, clang), os.X_OK):
                path = os.path.join(d, clang)
                break
    real = os.path.realpath(path)
    st = os.stat(real)
    return f"{real} {st.st_size} {st.st_mtime_ns}"


def command_key(paths, command):
    h = hashlib.sha256(FORMAT)
    h.update(compiler_id(command[0]).encode() + b"\0")
    for arg in command[1:]:
        h.update(paths.norm(arg).encode() + b"\0")
    # The checked file itself (a generated list of includes) is named in the record too; its
    # text goes into the key so that a group's other sources find other records.
    with open(command[-1], "rb") as f:
        h.update(paths.norm_bytes(f.read()))
    return h.hexdigest()


def read_depfile(path):
    """The files a make-style dependency file names (after its first target)."""
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        text = f.read()
    text = text.replace("\\\n", " ")
    colon = text.find(": ")
    if colon < 0:
        return []
    names, cur, i, body = [], [], 0, text[colon + 2:]
    while i < len(body):
        c = body[i]
        if c == "\\" and i + 1 < len(body) and body[i + 1] in " #\\":
            cur.append(body[i + 1])
            i += 2
            continue
        if c == "$" and i + 1 < len(body) and body[i + 1] == "$":
            cur.append("$")
            i += 2
            continue
        if c.isspace():
            if cur:
                names.append("".join(cur))
                cur = []
        else:
            cur.append(c)
        i += 1
    if cur:
        names.append("".join(cur))
    return names


def write_depfile(path, stamp, names):
    def esc(n):
        return n.replace("\\", "\\\\").replace(" ", "\\ ").replace("#", "\\#").replace("$", "$$")
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(esc(stamp) + ":")
        for n in names:
            f.write(" \\\n  " + esc(n))
        f.write("\n")
    os.replace(tmp, path)


def signature(st):
    # Any write to a file, a rename over it or a copy elsewhere changes one of these (its change
    # time cannot be set back): a file with the recorded signature has the recorded text.
    return f"{st.st_dev}:{st.st_ino}:{st.st_size}:{st.st_mtime_ns}:{st.st_ctime_ns}"


def file_hash(paths, name, memo):
    """The hash of a file's text (the tree's own paths written as marks) and its signature."""
    if name not in memo:
        try:
            with open(name, "rb") as f:
                sig = signature(os.fstat(f.fileno()))
                memo[name] = (hashlib.sha256(paths.norm_bytes(f.read())).hexdigest(), sig)
        except OSError:
            memo[name] = (None, None)
    return memo[name]


def touch(path):
    with open(path, "ab"):
        pass
    os.utime(path)


def lookup(paths, key_dir):
    """The real file names of a record whose every file still has its recorded text, or None."""
    try:
        records = sorted(os.scandir(key_dir), key=lambda e: e.stat().st_mtime_ns, reverse=True)
    except OSError:
        return None
    memo = {}
    for entry in records[:MAX_RECORDS_PER_KEY]:
        try:
            with open(entry.path, "rb") as f:
                lines = zlib.decompress(f.read()).decode("utf-8", "surrogateescape").splitlines()
        except (OSError, zlib.error):
            continue
        names = []
        for line in lines:
            digest, sig, name = line.split(" ", 2)
            real = paths.real(name)
            try:
                same = signature(os.stat(real)) == sig
            except OSError:
                names = None
                break
            if not same and file_hash(paths, real, memo)[0] != digest:
                names = None
                break
            names.append(real)
        if names:
            try:
                os.utime(entry.path)  # recently used
            except OSError:
                pass
            return names
    return None


def store(paths, cache, key_dir, names, started_ns):
    memo = {}
    lines = []
    for n in names:
        # A file changed while clang read it may not be the text clang took.
        try:
            if os.stat(n).st_mtime_ns >= started_ns:
                return
        except OSError:
            return
        digest, sig = file_hash(paths, n, memo)
        if digest is None:
            return
        lines.append(f"{digest} {sig} {paths.norm(n)}")
    data = zlib.compress("\n".join(lines).encode("utf-8", "surrogateescape"))
    os.makedirs(key_dir, exist_ok=True)
    import tempfile
    fd, tmp = tempfile.mkstemp(dir=key_dir, prefix=".tmp-")
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    os.replace(tmp, os.path.join(key_dir, hashlib.sha256(data).hexdigest()[:32]))
    trim(cache)


def trim(cache):
    """Removes the least recently used records while the cache holds more than MAX_BYTES."""
    records, total = [], 0
    for top in os.scandir(cache):
        if not top.is_dir():
            continue
        for key in os.scandir(top.path):
            if not key.is_dir():
                continue
            for rec in os.scandir(key.path):
                try:
                    st = rec.stat()
                except OSError:
                    continue
                records.append((st.st_mtime_ns, st.st_size, rec.path))
                total += st.st_size
    if total <= MAX_BYTES:
        return
    records.sort()
    for _, size, path in records:
        if total <= MAX_BYTES * 3 // 4:
            break
        try:
            os.remove(path)
            total -= size
        except OSError:
            pass


def main():
    cache, source, binary, stamp, depfile, command = parse_args(sys.argv[1:])
    paths = Paths(source, binary)
    key_dir = None
    if cache:
        try:
            key = command_key(paths, command)
            key_dir = os.path.join(cache, key[:2], key[2:])
            names = lookup(paths, key_dir)
        except OSError:
            names, key_dir = None, None
        if names:
            write_depfile(depfile, stamp, names)
            touch(stamp)
            return 0
    started_ns = time.time_ns()
    import subprocess
    rc = subprocess.call(command + ["-MD", "-MF", depfile, "-MT", stamp])
    if rc != 0:
        return rc
    if key_dir:
        try:
            store(paths, cache, key_dir, read_depfile(depfile), started_ns)
        except OSError as e:
            print(f"clang-check.py: not recorded in {cache}: {e}", file=sys.stderr)
    touch(stamp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
