#!/usr/bin/env bash
# Formats the C and C++ sources (src, apps, tests, bench) with the tree's .clang-format.
#   bash scripts/format.sh [FILE...]          rewrite the files (all of them when none is named)
#   bash scripts/format.sh --check [FILE...]  change nothing: list each file that differs, count
#                                             the lines a rewrite would change, exit 1 if any
# CLANG_FORMAT names another clang-format program (default: clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."

CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
if ! command -v "$CLANG_FORMAT" >/dev/null; then
  echo "format: $CLANG_FORMAT not found (Debian package clang-format)" >&2
  exit 2
fi

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi

files=()
if [ $# -gt 0 ]; then
  files=("$@")
else
  while IFS= read -r -d '' f; do files+=("$f"); done < <(
    find src apps tests bench -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 2>/dev/null | sort -z)
fi
[ ${#files[@]} -gt 0 ] || exit 0

if [ $check -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$CLANG_FORMAT" -i --style=file
  exit 0
fi

# One line per differing file: "<lines removed and added> <file>".
report=$(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" sh -c '
  n=$("$0" --style=file "$1" | diff "$1" - | grep -c "^[<>]" || true)
  [ "$n" -eq 0 ] || echo "$n $1"' "$CLANG_FORMAT" | sort -k2)
if [ -z "$report" ]; then
  echo "format: ${#files[@]} files follow .clang-format"
  exit 0
fi
echo "$report"
echo "$report" | awk -v total="${#files[@]}" '{ lines += $1; n++ }
  END { printf "format: %d of %d files differ: %d lines removed or added (bash scripts/format.sh rewrites them)\n", n, total, lines }'
exit 1
