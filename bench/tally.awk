# The same tally as quon, written in awk, as the peer of the benchmark: lines beginning with "(",
# fields at "," with empty ones skipped, "(U)" lines, NAME.LST users (any case), lines before the
# earliest limit and FILE.LST files (exact names and "*.EXT" patterns) left out, two counts per
# file. Prints the ten files with most downloads since limit l1.
#
#   mawk -v l1=20261122 -v l2=20261215 -f tally.awk dl.log
BEGIN {
  e = (l1 < l2) ? l1 : l2
  n = 0
  while ((getline line < "NAME.LST") > 0) {
    sub(/\r$/, "", line)
    if (n > 0 && line ~ /^ *$/) break
    names[toupper(line)] = 1; n++
  }
  n = 0
  while ((getline line < "FILE.LST") > 0) {
    sub(/\r$/, "", line); sub(/ .*/, "", line)
    if (n > 0 && line == "") break
    line = toupper(line); n++
    if (line ~ /^\*\.[^*]*$/) exts[substr(line, 3)] = 1; else files[line] = 1
  }
}
{
  sub(/\r$/, "")
  if (substr($0, 1, 1) != "(") exit
  m = split($0, raw, ","); k = 0
  for (i = 1; i <= m && k < 5; i++) if (raw[i] != "") f[++k] = raw[i]
  if (k < 5 || f[1] == "(U)" || (toupper(f[2]) in names)) next
  d = f[3]
  if (length(d) < 10) next
  key = substr(d, 7, 4) substr(d, 1, 2) substr(d, 4, 2)
  if (key < e) next
  file = f[5]
  if (!(file in verdict)) {
    ext = file; sub(/^[^.]*\.?/, "", ext); sub(/\..*/, "", ext)
    verdict[file] = (file in files) || (ext in exts)
  }
  if (verdict[file]) next
  if (!(file in seen)) { seen[file] = 1; order[++count] = file }
  if (key >= l1) c1[file]++
  if (key >= l2) c2[file]++
}
END {
  for (t = 1; t <= 10; t++) {
    best = ""
    for (i = 1; i <= count; i++) {
      name = order[i]
      if (!(name in shown) && (best == "" || c1[name] > c1[best])) best = name
    }
    if (best == "") break
    shown[best] = 1
    printf "%d %s\n", c1[best], best
  }
}
