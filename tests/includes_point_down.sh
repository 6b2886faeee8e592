#!/usr/bin/env bash
# Every folder of src/ includes only itself and the folders below it:
# vocabulary < text < exclude < tally < bulletin < run.
set -u
src=${1:?usage: includes_point_down.sh SRC_DIR}
order=(vocabulary text exclude tally bulletin run)
status=0
for ((i = 0; i < ${#order[@]}; i++)); do
  room=${order[i]}
  for ((j = i + 1; j < ${#order[@]}; j++)); do
    above=${order[j]}
    if hits=$(grep -n "#include \"$above/" "$src/$room"/* 2>/dev/null); then
      echo "$room reaches $above, a folder above it:"
      echo "$hits"
      status=1
    fi
  done
done
for dir in "$src"/*/; do
  name=$(basename "$dir")
  [[ " ${order[*]} " == *" $name "* ]] || { echo "src/$name is in no floor of the order"; status=1; }
done
exit $status
