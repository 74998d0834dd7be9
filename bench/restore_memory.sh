#!/usr/bin/env bash
# Peak memory of RESTORE runs against bad lists of 1,000 and 1,000,000
# entries: the bad list is read in blocks and only the entries whose files
# are back (1,000 in both) are kept, by name and byte range, so the peak
# resident set must not grow with the bad list.
#
#   bench/restore_memory.sh [build dir, default build]   # about a minute
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:-$here/build}")/veskorn
work=$(mktemp -d /tmp/veskorn-restore-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

for mode in APPEND OVERWRITE; do
  for entries in 1000 1000000; do
    area=$work/area-$entries
    rm -rf "$area"
    mkdir -p "$area/lists" "$area/files"
    python3 - "$area" "$entries" <<'PY'
import os, sys
area, entries = sys.argv[1], int(sys.argv[2])
back = 1000  # entries of the bad list whose files are there again
with open(os.path.join(area, "lists/AREA1.DIR"), "w", newline="") as f:
    for i in range(1000):
        f.write(f" about L{i:07d}.ZIP\r\nL{i:07d}.ZIP  listed file {i}\r\n")
        open(os.path.join(area, f"files/L{i:07d}.ZIP"), "w").close()
step = entries // back
with open(os.path.join(area, "lists/AREA1.BAD"), "w", newline="") as f:
    for i in range(entries):
        f.write(f" about B{i:07d}.ZIP, a file that went\r\nB{i:07d}.ZIP  missing since an earlier run\r\n")
        if i % step == 0:
            open(os.path.join(area, f"files/B{i:07d}.ZIP"), "w").close()
PY
    printf 'MS=lists/AREA1\r\nDI=files/\r\n%s\r\nRESTORE\r\nQUIET\r\nLOG=clean.log\r\n' "$mode" > "$area/veskorn.cfg"
    (cd "$area" && setsid -w /usr/bin/time -v -o "$work/time" "$binary" veskorn.cfg </dev/null >/dev/null 2>&1)
    peak=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$work/time")
    restored=$(grep -c 'Restored descr for' "$area/clean.log" || true)
    bad=$(stat -c %s "$area/lists/AREA1.BAD")
    printf '%-9s bad list of %8d entries: peak RSS %6d KiB, %d restored, bad list now %d bytes\n' \
      "$mode" "$entries" "$peak" "$restored" "$bad"
  done
done
