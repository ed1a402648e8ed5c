#!/usr/bin/env bash
# The library's manual pages: every exported function has a whole page (the comment above
# its declaration of the documented form, every parameter described, its result, who owns
# what it gives, an example), each page formats without a warning (groff, mandoc's lint,
# man), the compressed copy is the page, and vx7media(3) names every function and every
# result code of the headers.
# usage: man3_check.sh MAN3DIR EXPORTS MEDIACALLBACKS_H
set -euo pipefail
dir=$1 exports=$2 codes_header=$3
status=0
fail() { echo "$*"; status=1; }

if [ -s "$dir/problems.txt" ]; then
  echo "pages that are not whole (the comment above each declaration, README \"Documenting a function\"):"
  sed 's/^/  /' "$dir/problems.txt"
  status=1
fi

lint() {  # PAGE
  local warnings
  warnings=$(groff -man -ww -z "$1" 2>&1)
  if command -v mandoc >/dev/null; then warnings+=$(mandoc -T lint -W warning "$1" 2>&1 || true); fi
  warnings+=$(MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "$1: $warnings"
  cmp -s "$1" <(zcat "$1.gz") || fail "$1.gz is not the page"
}

overview=$dir/vx7media.3
[ -f "$overview" ] || { echo "no vx7media.3 in $dir"; exit 1; }
lint "$overview"
for function in $(grep -v '^#' "$exports" | awk 'NF {print $1}'); do
  page=$dir/$function.3
  if [ ! -f "$page" ]; then fail "$function: exported, but no manual page"; continue; fi
  lint "$page"
  grep -q "^\\.TH $function 3 " "$page" || fail "$page: not a section-3 page of $function"
  grep -q "^$function \\\\- [a-zA-Z]" "$page" || fail "$page: its NAME line gives no summary"
  for section in NAME SYNOPSIS DESCRIPTION "RETURN VALUE" OWNERSHIP EXAMPLE "SEE ALSO"; do
    grep -q "^\\.SH $section\$" "$page" || fail "$page lacks $section"
  done
  grep -q "^\\.B #include <vx7media/[a-z_]*\\.h>\$" "$page" || fail "$page names no header"
  grep -q "^\\.BR $function (3)" "$overview" || fail "vx7media(3) does not name $function"
done
# Every result code of the headers, with its value, in the overview.
while read -r name value; do
  grep -q "^\\.BR $name \" (${value/-/\\\\-})\"\$" "$overview" || fail "vx7media(3) does not list $name ($value)"
done < <(sed -n 's/^ *\([a-zA-Z]*\) = \(-\?[0-9]*\),\? .*/\1 \2/p' "$codes_header")
exit $status
