#!/usr/bin/env bash
# Lays out a board directory for each layout under BUILD/demo from the example files, writes a
# download log there whose dates end today, runs quon in it (the bulletin, and beside it its UTF-8
# form, its plain text and its web page) and shows the bulletin as a caller sees it.
#
#   example/demo.sh BUILD
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for layout in standard extended; do
  dir="$build/demo/$layout"
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$here/$layout/"* "$here/NAME.LST" "$here/FILE.LST" "$dir/"
  "$build/quon_loggen" "$dir/DOWNLOAD.LOG" 6000 64 40 45 1996 demo
  echo "== $layout layout, in $dir"
  (cd "$dir" && "$build/quon" --quiet --utf8 TOPDL.UTF8 --text TOPDL.TXT --html TOPDL.html)
  cat "$dir/TOPDL.UTF8"
  echo
done
