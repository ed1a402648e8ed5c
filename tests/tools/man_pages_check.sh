#!/usr/bin/env bash
# Each tool's manual page formats without a single warning (groff, and mandoc's lint
# where it is installed), and the page and the tool's --version name the same version.
# usage: man_pages_check.sh VERSION MANDIR TOOL-EXECUTABLE...
set -euo pipefail
version=$1 mandir=$2
shift 2
status=0
for exe in "$@"; do
  tool=$(basename "$exe") page=$mandir/$tool.1
  warnings=$(groff -man -ww -z "$page" 2>&1)
  if command -v mandoc >/dev/null; then warnings+=$(mandoc -T lint -W warning "$page" 2>&1 || true); fi
  [ -z "$warnings" ] || { echo "$page:"; echo "$warnings"; status=1; }
  grep -q "^\.TH .*\"vx7media $version\"" "$page" || { echo "$page does not name version $version"; status=1; }
  for section in NAME SYNOPSIS DESCRIPTION OUTPUT "EXIT STATUS" DIAGNOSTICS EXAMPLES; do
    grep -q "^\.SH \"\?$section\"\?\$" "$page" || { echo "$page lacks $section"; status=1; }
  done
  answer=$(${VX7_EMULATOR:+"$VX7_EMULATOR"} "$exe" --version)
  [ "$answer" = "$tool $version" ] || { echo "$tool --version gave '$answer'"; status=1; }
done
exit $status
