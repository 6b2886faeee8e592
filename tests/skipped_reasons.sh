#!/usr/bin/env bash
# After ctest: each test that skipped, and the reason it gave (ctest shows only "Skipped").
set -u
log=${1:?usage: skipped_reasons.sh BUILD_DIR}/Testing/Temporary/LastTest.log
[[ -f $log ]] || exit 0
awk '
  /^\[ RUN      \] / { test = $4 }
  /: Skipped$/ { getline reason; reasons[test] = reason }
  /^\[  SKIPPED \] / && ($4 in reasons) { printf "skipped %s: %s\n", $4, reasons[$4]; delete reasons[$4] }
' "$log"
