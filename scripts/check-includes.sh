#!/usr/bin/env bash
# Checks the engine's include structure from the #include lines alone:
#  1. code outside the engine (src/*, apps/*) includes only the engine's public headers;
#  2. the engine's public headers include no engine internals;
#  3. each engine folder includes only the folders below it (wire < core < runtime <
#     query, tracker < peer < session; the units at the engine's root may include any);
#  4. no include circle between the engine's folders and root units (tsort finds loops);
#  5. only runtime/ and the root units include the facade class (runtime/TransmitLayerApp.h).
# Prints every breach and exits 1 when there is one. Usage: check-includes.sh [SOURCE_ROOT]
set -u
ROOT=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$ROOT" || exit 2

PUBLIC="engine/ITransmitLayerBase.h engine/ITransmitLayerSink.h engine/IFileSessionBase.h
engine/IFileSessionSink.h engine/ILiveManager.h engine/EngineAssembly.h engine/wire/ZrsUdpPacket.h"

# Folders each engine folder may include (besides itself and the root's public headers).
declare -A BELOW=(
  [wire]=""
  [core]="wire"
  [runtime]="core wire"
  [query]="core wire"
  [tracker]="core wire runtime"
  [peer]="core wire runtime tracker"
  [session]="core wire runtime tracker peer"
)

status=0
fail() {
  echo "check-includes: $*"
  status=1
}

# "file included" pairs for every quoted engine include of the given files.
engine_includes() {
  grep -HoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"engine/[^"]+"' "$@" 2>/dev/null |
    sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]+"/ /; s/"$//'
}

is_public() {
  local h=$1 p
  for p in $PUBLIC; do [ "$h" = "$p" ] && return 0; done
  return 1
}

# 1. Outside the engine.
mapfile -t outside < <(find src apps -name '*.h' -o -name '*.cpp' | grep -v '^src/engine/' | sort)
if [ ${#outside[@]} -gt 0 ]; then
  while read -r file inc; do
    [ -z "$file" ] && continue
    is_public "$inc" || fail "$file includes $inc, which is not one of the engine's public headers"
  done < <(engine_includes "${outside[@]}")
fi

# 2. Public headers.
for h in $PUBLIC; do
  [ -f "src/$h" ] || continue
  while read -r file inc; do
    [ -z "$file" ] && continue
    is_public "$inc" || fail "public header src/$h includes $inc"
  done < <(engine_includes "src/$h")
done

# Node of an engine path (relative to src/): its folder, or root:STEM for a file at the root.
node_of() {
  local rel=${1#engine/}
  if [[ $rel == */* ]]; then
    echo "${rel%%/*}"
  else
    local stem=${rel%.*}
    # A unit's header and source are one node (ILiveManager.h with its ILiveManager.cpp).
    echo "root:$stem"
  fi
}

mapfile -t inside < <(find src/engine -name '*.h' -o -name '*.cpp' | sort)
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
while read -r file inc; do
  [ -z "$file" ] && continue
  from=$(node_of "${file#src/}")
  to=$(node_of "$inc")
  # 3. Layer order.
  if [[ $from != root:* && $to != root:* && $from != "$to" ]]; then
    case " ${BELOW[$from]-} " in
      *" $to "*) ;;
      *) fail "$file ($from/) includes $inc ($to/), which is not below it" ;;
    esac
  fi
  # 5. The facade class.
  if [ "$inc" = "engine/runtime/TransmitLayerApp.h" ] && [[ $from != runtime && $from != root:* ]]; then
    fail "$file includes the facade class; $from/ reads the context (core/EngineContext.h) instead"
  fi
  [ "$from" != "$to" ] && echo "$from $to" >> "$edges"
done < <(engine_includes "${inside[@]}")

# 4. Circles between folders and root units.
if ! loop=$(sort -u "$edges" | tsort 2>&1 >/dev/null); then
  fail "include circle between engine folders: $(echo "$loop" | grep -v 'input contains a loop' | sed 's/^tsort: //' | tr '\n' ' ')"
fi

[ $status -eq 0 ] && echo "check-includes: engine include structure is sound"
exit $status
