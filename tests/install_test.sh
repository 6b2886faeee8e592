#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed binary there.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
board=$(mktemp -d)
trap 'rm -rf "$prefix" "$board"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/quon"
test -f "$prefix/share/man/man1/quon.1.gz"
test -f "$prefix/share/doc/quon/examples/standard/QUON.CFG"
# What only the Debian package carries does not go under a prefix.
test ! -e "$prefix/share/lintian"
test ! -e "$prefix/share/doc/quon/changelog.Debian.gz"
# Every picture the installed README shows is installed beside it.
for picture in $(grep -o '(pictures/[^)]*\.png)' "$prefix/share/doc/quon/README.md" | tr -d '()'); do
  test -f "$prefix/share/doc/quon/$picture"
done

# Without settings: the documented message and status 255.
status=0
(cd "$board" && "$prefix/bin/quon") >/dev/null 2>"$board/err" || status=$?
test "$status" = 255
grep -q 'Could not find quon.cfg, exiting...' "$board/err"

# With the installed example: a bulletin.
cp "$prefix/share/doc/quon/examples/extended/"* "$board/"
printf '(D),Al,%s,1,GAME.ZIP\r\n' "$(date +%m-%d-%Y)" > "$board/DOWNLOAD.LOG"
(cd "$board" && "$prefix/bin/quon") >/dev/null 2>&1
grep -q 'GAME.ZIP' "$board/TOPDL4.BBS"
echo "installed quon works"
