#!/usr/bin/env bash
# Every relative link of README.md and docs/*.md must lead somewhere: the
# file (or folder) it names must exist, and a "#section" part must name a
# heading of that file (the anchor as GitHub makes it: lower case, blanks to
# "-", punctuation other than "-" and "_" dropped, "-1", "-2", ... for a
# heading that comes again). Links to web addresses are not followed; text
# inside ``` fences is not looked at.
# Usage: check_doc_links.sh ROOT   (the source folder)
set -uo pipefail
root=${1:?usage: check_doc_links.sh ROOT}
export LC_ALL=C

# The anchors of one markdown file, one a line.
anchors() {
  awk '
    /^```/ { fence = !fence; next }
    fence || !/^#+ / { next }
    {
      h = $0
      sub(/^#+ +/, "", h)
      sub(/ +#* *$/, "", h)
      h = tolower(h)
      gsub(/[^a-z0-9 _-]/, "", h)
      gsub(/ /, "-", h)
      n = seen[h]++
      print (n ? h "-" n : h)
    }' "$1"
}

# The link targets of one markdown file, one a line, with their line number.
links() {
  awk '
    /^```/ { fence = !fence; next }
    fence { next }
    {
      line = $0
      gsub(/`[^`]*`/, "", line)  # code spans hold no links
      while (match(line, /\]\([^) ]+\)/)) {
        print NR "\t" substr(line, RSTART + 2, RLENGTH - 3)
        line = substr(line, RSTART + RLENGTH)
      }
    }' "$1"
}

status=0
checked=0
files=("$root/README.md")
for f in "$root"/docs/*.md; do [ -e "$f" ] && files+=("$f"); done
for md in "${files[@]}"; do
  dir=$(dirname "$md")
  while IFS=$'\t' read -r line target; do
    case $target in
      http://* | https://* | mailto:*) continue ;;
    esac
    checked=$((checked + 1))
    path=${target%%#*}
    anchor=
    [[ $target == *"#"* ]] && anchor=${target#*#}
    if [ -z "$path" ]; then
      dest=$md
    else
      dest=$dir/$path
    fi
    if [ ! -e "$dest" ]; then
      echo "check_doc_links: ${md#"$root"/}:$line: $target: no such file"
      status=1
      continue
    fi
    if [ -n "$anchor" ]; then
      if [ -d "$dest" ] || ! anchors "$dest" | grep -qxF -- "$anchor"; then
        echo "check_doc_links: ${md#"$root"/}:$line: $target: no heading #$anchor in ${dest#"$root"/}"
        status=1
      fi
    fi
  done < <(links "$md")
done
[ $status -eq 0 ] && echo "check_doc_links: ${#files[@]} files, $checked relative links, all resolve"
exit $status
