#!/usr/bin/env bash
# Lists every writable object at namespace or function scope in the core
# library and fails when there is one outside the log module. All state of a
# run lives in records passed by reference (the parameters, the volume model,
# the pass state); a writable global would be state that no caller sees.
#
# usage: check_writable_globals.sh <nm> <liblumo_core.a>
set -euo pipefail
nm_tool=${1:?usage: $0 <nm> <library>}
lib=${2:?usage: $0 <nm> <library>}

# The log module keeps its open descriptors and the process number.
allowed_members='^filter_log\.cpp\.o$'

listing=$("$nm_tool" -C --format=sysv "$lib")
offending=$(printf '%s\n' "$listing" | awk -F'|' -v members="$allowed_members" '
  /^Symbols from / {
    member = $0
    sub(/^Symbols from [^[]*\[/, "", member)
    sub(/\]:.*$/, "", member)
    next
  }
  NF >= 7 {
    name = $1; section = $7
    gsub(/^ +| +$/, "", name); gsub(/^ +| +$/, "", section)
    if (section == "*COM*") section = ".bss"
    # Writable data: .data, .bss and thread-local sections; relocated
    # read-only data (.data.rel.ro) is not writable once the program runs.
    if (section !~ /^\.(data|bss|tdata|tbss)/ || section ~ /^\.data\.rel\.ro/) next
    # Compiler-made references and sanitizer bookkeeping are not program state.
    if (name ~ /^DW\.ref\./ || name ~ /^(__odr_asan|___asan_gen|__asan_|__sancov|\.L)/) next
    if (member ~ members) next
    printf "%s: %s (%s)\n", member, name, section
  }')

if [ -n "$offending" ]; then
  echo "writable objects at namespace or function scope in $lib:"
  printf '%s\n' "$offending" | sort -u
  exit 1
fi
echo "no writable objects outside the log module in $lib"
