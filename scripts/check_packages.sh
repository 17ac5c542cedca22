#!/usr/bin/env bash
# The README's list of the packages a build needs and scripts/setup.sh must
# agree. setup.sh names each package it installs on a line with need+=(...);
# a line that also carries the word "optional" in a comment (or adds to
# optional+=(...)) names a package the build can do without. The README
# lists the required ones, in backticks, between the lines
#   <!-- required packages: start -->  and  <!-- required packages: end -->
# and must name every optional one somewhere.
# Usage: check_packages.sh README.md scripts/setup.sh
set -euo pipefail
readme=$1
setup=$2
names() { { grep -o '[A-Za-z0-9][A-Za-z0-9.+_-]*' || true; } | sort -u; }
# grep finds nothing: no names, not a failure.
lines() { grep "$@" || true; }
required_setup=$(lines -v -E '^[[:space:]]*#' "$setup" | lines -E 'need\+=\(' | lines -v -i '#.*optional' |
  sed -E 's/.*need\+=\(([^)]*)\).*/\1/' | names)
optional_setup=$( { lines -v -E '^[[:space:]]*#' "$setup" | lines -E 'need\+=\(' | lines -i '#.*optional' | sed -E 's/.*need\+=\(([^)]*)\).*/\1/'
  lines -v -E '^[[:space:]]*#' "$setup" | lines -E 'optional\+=\(' | sed -E 's/.*optional\+=\(([^)]*)\).*/\1/'; } | names)
required_readme=$(sed -n '/<!-- required packages: start -->/,/<!-- required packages: end -->/p' "$readme" |
  lines -o '`[^`]*`' | tr -d '`' | names)
status=0
if [ -z "$required_readme" ]; then
  echo "check_packages: $readme has no list between <!-- required packages: start --> and <!-- required packages: end -->"
  exit 1
fi
missing=$(comm -23 <(echo "$required_setup") <(echo "$required_readme"))
extra=$(comm -13 <(echo "$required_setup") <(echo "$required_readme"))
if [ -n "$missing" ]; then
  echo "check_packages: $setup installs, but the README's list lacks: $(echo $missing)"
  status=1
fi
if [ -n "$extra" ]; then
  echo "check_packages: the README lists, but $setup does not install: $(echo $extra)"
  status=1
fi
for p in $optional_setup; do
  if ! grep -q "\`$p\`" "$readme"; then
    echo "check_packages: $setup offers the optional package $p, which the README does not name"
    status=1
  fi
done
[ $status -eq 0 ] && echo "check_packages: README and $setup name the same $(echo "$required_setup" | wc -l) required packages"
exit $status
