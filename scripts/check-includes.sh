#!/usr/bin/env bash
# Checks the engine's include structure from the #include lines alone:
#  1. code outside the engine (src/*, apps/*) includes only the engine's public headers;
#  2. the engine's public headers include no engine internals;
#  3. each engine folder includes only the folders below it (wire < core < runtime <
#     query, tracker < peer < session; the units at the engine's root may include any);
#  4. no include circle between the engine's folders and root units (tsort finds loops);
#  5. only runtime/ and the root units include the facade class (runtime/TransmitLayerApp.h);
#  6. each folder of the application core includes only the folders below it (toolbox < data <
#     feeds < playback, downloads, posters < shell; the headers at src/app's root, such as the
#     Utility facade, may include any of them, and no folder includes them);
#  7. src/screens includes only the application core, the platform layer, port and the media
#     and player layers, and nothing else under src/ includes screens/;
#  8. given the built engine library, the engine keeps no process-wide mutable state besides
#     the default engine and the entries of ENGINE_STATE below (each with its reason): every
#     writable object of static storage in the library is listed, and one not in the list fails.
# Prints every breach and exits 1 when there is one.
# Usage: check-includes.sh [SOURCE_ROOT [ENGINE_LIBRARY]]
set -u
ROOT=${1:-$(cd "$(dirname "$0")/.." && pwd)}
ENGINE_LIB=${2:-}
cd "$ROOT" || exit 2

PUBLIC="engine/ITransmitLayerBase.h engine/ITransmitLayerSink.h engine/IFileSessionBase.h
engine/IFileSessionSink.h engine/ILiveManager.h engine/ILiveEngineServices.h engine/EngineAssembly.h engine/wire/ZrsUdpPacket.h"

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

# 3 and 5, and the edges between nodes, in one pass. A node is an engine folder, or root:STEM
# for a unit at the engine's root (its header and source are one node).
mapfile -t inside < <(find src/engine -name '*.h' -o -name '*.cpp' | sort)
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
below_spec=""
for f in "${!BELOW[@]}"; do below_spec+="$f:${BELOW[$f]};"; done
breaches=$(engine_includes "${inside[@]}" | awk -v spec="$below_spec" -v edges="$edges" '
  function node(path,   rel, n, parts) {
    rel = path; sub(/^(src\/)?engine\//, "", rel)
    if (index(rel, "/")) { split(rel, parts, "/"); return parts[1] }
    sub(/\.[^.]*$/, "", rel); return "root:" rel
  }
  BEGIN {
    n = split(spec, entries, ";")
    for (i = 1; i <= n; ++i) {
      if (entries[i] == "") continue
      split(entries[i], kv, ":"); m = split(kv[2], deps, " ")
      for (j = 1; j <= m; ++j) allowed[kv[1] SUBSEP deps[j]] = 1
    }
  }
  {
    file = $1; inc = $2; from = node(file); to = node(inc)
    if (from !~ /^root:/ && to !~ /^root:/ && from != to && !((from SUBSEP to) in allowed))
      printf "%s (%s/) includes %s (%s/), which is not below it\n", file, from, inc, to
    if (inc == "engine/runtime/TransmitLayerApp.h" && from != "runtime" && from !~ /^root:/)
      printf "%s includes the facade class; %s/ reads the context (core/EngineContext.h) instead\n", file, from
    if (from != to) print from, to > edges
  }')
if [ -n "$breaches" ]; then
  while read -r line; do fail "$line"; done <<< "$breaches"
fi

# 4. Circles between folders and root units.
if ! loop=$(sort -u "$edges" | tsort 2>&1 >/dev/null); then
  fail "include circle between engine folders: $(echo "$loop" | grep -v 'input contains a loop' | sed 's/^tsort: //' | tr '\n' ' ')"
fi

# Quoted includes of the given files as "file included" pairs.
quoted_includes() {
  grep -HoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+"' "$@" 2>/dev/null |
    sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]+"/ /; s/"$//'
}

# 6. The application core's folders, lowest first; a folder includes the folders of lower levels.
declare -A APP_LEVEL=([toolbox]=0 [data]=1 [feeds]=2 [playback]=3 [downloads]=3 [posters]=3 [shell]=4)
mapfile -t app_files < <(find src/app -mindepth 2 -name '*.h' -o -mindepth 2 -name '*.cpp' | sort)
if [ ${#app_files[@]} -gt 0 ]; then
  while read -r file inc; do
    [ -z "$file" ] && continue
    case "$inc" in app/*) ;; *) continue ;; esac
    from=${file#src/app/}
    from=${from%%/*}
    rest=${inc#app/}
    if [[ "$rest" != */* ]]; then
      fail "$file includes $inc, which sits above every folder of src/app"
      continue
    fi
    to=${rest%%/*}
    [ "$from" = "$to" ] && continue
    if [ -z "${APP_LEVEL[$from]+x}" ] || [ -z "${APP_LEVEL[$to]+x}" ]; then
      fail "$file includes $inc: src/app/$from or src/app/$to has no place in the application core's order"
    elif [ "${APP_LEVEL[$to]}" -ge "${APP_LEVEL[$from]}" ]; then
      fail "$file ($from/) includes $inc ($to/), which is not below it"
    fi
  done < <(quoted_includes "${app_files[@]}")
fi

# 7. The screens above the application core.
SCREENS_MAY="app ui port media player playerui screens"
if [ -d src/screens ]; then
  mapfile -t screen_files < <(find src/screens -name '*.h' -o -name '*.cpp' | sort)
  if [ ${#screen_files[@]} -gt 0 ]; then
    while read -r file inc; do
      [ -z "$file" ] && continue
      [[ "$inc" != */* ]] && continue
      top=${inc%%/*}
      [[ " $SCREENS_MAY " == *" $top "* ]] || fail "$file includes $inc; the screens include only $SCREENS_MAY"
    done < <(quoted_includes "${screen_files[@]}")
  fi
fi
mapfile -t below_screens < <(find src -path src/screens -prune -o \( -name '*.h' -o -name '*.cpp' \) -print | sort)
if [ ${#below_screens[@]} -gt 0 ]; then
  while read -r file inc; do
    [ -z "$file" ] && continue
    case "$inc" in screens/*) fail "$file includes $inc; nothing under src/ but the screens includes them" ;; esac
  done < <(quoted_includes "${below_screens[@]}")
fi

# 8. What the engine keeps for the whole process. Writable objects of static storage (nm's data
# and bss symbols, demangled; guard variables, vtables and type information left out), each
# matched by a pattern, with the reason it may stay process-wide.
ENGINE_STATE=(
  "g_pDefaultEngine|the default engine the process-wide entry points act on"
  "DefaultEngineLock()::lock|guards making and ending the default engine"
  "DefaultFacade()::facade|the facade the application keeps; stateless, it calls the default engine"
  "FillNullEngineServices(ENGINE_SERVICES&)::null|stateless stand-ins for services an engine did not register"
  "NullLiveManager()::manager|stateless stand-in for an engine without live channels"
  "NullLiveEngineServices()::services|the live code's stand-in while no engine serves it (its own budgets)"
  "Pool()::pool|a lock-guarded free list of UDP packet records any engine may take from and give back to"
  "FetchRc4()::|the RC4 cipher looked up once in the crypto library"
  "Trace()::s_on|a diagnostics switch read once from the environment"
  "TraceUdx()::s_on|a diagnostics switch read once from the environment"
  "::s_trace|a diagnostics switch read once from the environment"
  "g_checksumFn|test hook: the transport checksum used by the UDP classifier"
  "g_settingsMutex|test hook: film settings a test installs for every engine"
  "g_bTestSettings|test hook: film settings a test installs for every engine"
  "g_testSettings|test hook: film settings a test installs for every engine"
  "g_freeSpaceProbe|test hook: a free-space measure"
  "g_removeHook|test hook: what a film leaving its table calls"
  "g_bFinishCloseFault|test hook: a failing last close of a finished film"
  "g_timeSource|test hook: the wall clock of the system-message record"
  "HASHDB2::k|constant texts (pointer objects the compiler places in writable data)"
  "IsMp4KnownLeaf(unsigned char const*)::kKnown|a constant table"
  "IsOwnFamilyCode(char const*)::kFamilies|a constant table"
  "PeerClientName(|constant tables"
  "CSTLIniFile::analyzeini(|a constant table"
)
if [ -n "$ENGINE_LIB" ]; then
  if [ ! -f "$ENGINE_LIB" ]; then
    fail "no engine library at $ENGINE_LIB"
  else
    while read -r sym; do
      [ -z "$sym" ] && continue
      known=0
      for entry in "${ENGINE_STATE[@]}"; do
        [[ "$sym" == *"${entry%%|*}"* ]] && known=1 && break
      done
      [ $known -eq 1 ] || fail "the engine keeps process-wide state in $sym: make it a member of the engine (or list it here with its reason)"
    done < <(nm -C "$ENGINE_LIB" | awk '$2 ~ /^[BbDd]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
      grep -vE '^(guard variable|vtable|typeinfo|\.L|__odr_asan|__asan|__tsan|__ubsan|__sancov)' | sort -u)
    if [ $status -eq 0 ]; then
      echo "check-includes: the engine's process-wide state, besides the default engine:"
      for entry in "${ENGINE_STATE[@]}"; do echo "  ${entry%%|*}: ${entry#*|}"; done
    fi
  fi
fi

[ $status -eq 0 ] && echo "check-includes: engine, application core and screens include structure is sound"
exit $status
