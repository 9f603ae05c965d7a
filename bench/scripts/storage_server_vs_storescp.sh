#!/bin/bash
# Side-by-side throughput of the storage server and DCMTK's storescp: SENDERS storescu processes
# at once each send COUNT files of a series of their own (default 300 CT images of 256 x 256)
# to each server, both storing under a folder on the same disk; prints the seconds until every
# file was acknowledged, and for our server also until every instance was listed in the study
# database. Each round starts both servers afresh on empty folders, storescp first, then ours.
# storescp forks a process per association (--fork), so concurrent senders are served at once
# by both. SENDERS may list several counts ("1 8 32"): each is measured over ROUNDS rounds
# (default 5) and its ratios (ours acknowledged / storescp) are summed up as min and median. The
# server runs as the storage-server child of the network test program (built in BUILD, default
# ./build). Our server acknowledges an instance once it is on the disk (flushed); storescp does
# not flush. So each round also times the flushes alone: SENDERS writers at once each write
# their series' files as the server stores them (a temporary file, flushed, renamed, its folder
# flushed), and prints ours / (storescp + those flushes), the share of our time that is not the
# disk's: a sender waits for each answer, so no receiver that answers only for flushed files can
# beat storescp's time plus the flushes.
#   bench/scripts/storage_server_vs_storescp.sh [count] [rounds] [senders...]
set -euo pipefail
# Both servers and the sender without Nagle delays (DCMTK reads this; the test program sets it).
export TCP_NODELAY=1
BUILD=${BUILD:-$(pwd)/build}
COUNT=${1:-300}
ROUNDS=${2:-5}
SENDER_COUNTS=${3:-1}
MOST=0
for n in $SENDER_COUNTS; do [ "$n" -gt "$MOST" ] && MOST=$n; done
WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/scpbench.XXXXXX")
OURS=; THEIRS=
stop_servers() {
  if [ -n "$OURS" ]; then kill "$OURS" 2>/dev/null || true; wait "$OURS" 2>/dev/null || true; fi
  if [ -n "$THEIRS" ]; then kill "$THEIRS" 2>/dev/null || true; wait "$THEIRS" 2>/dev/null || true; fi
  OURS=; THEIRS=
}
trap 'stop_servers; rm -rf "$WORK"' EXIT
mkdir -p "$WORK/src"
# Explicit VR Little Endian files, one series per sender, written directly.
python3 - "$WORK/src" "$COUNT" "$MOST" <<'PY'
import os, struct, sys
root, count, senders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def pad(v, c=b'\0'):
    return v + c if len(v) % 2 else v
def el(g, e, vr, v):
    if vr in (b'OB', b'OW', b'UN', b'SQ', b'UT'):
        return struct.pack('<HH2sHI', g, e, vr, 0, len(v)) + v
    return struct.pack('<HH2sH', g, e, vr, len(v)) + v
def ui(g, e, s): return el(g, e, b'UI', pad(s.encode()))
def cs(g, e, vr, s): return el(g, e, vr, pad(s.encode(), b' '))
def us(g, e, n): return el(g, e, b'US', struct.pack('<H', n))
pixels = bytes(256 * 256 * 2)
base = '1.2.826.0.1.3680043.2.1125.77'
for s in range(1, senders + 1):
    folder = os.path.join(root, 's%d' % s)
    os.makedirs(folder)
    study, series = '%s.%d' % (base, s), '%s.%d.1' % (base, s)
    for i in range(1, count + 1):
        sop = '%s.%d' % (series, i)
        meta = (el(2, 1, b'OB', b'\0\1') + ui(2, 2, '1.2.840.10008.5.1.4.1.1.2') + ui(2, 3, sop) +
                ui(2, 0x10, '1.2.840.10008.1.2.1') + ui(2, 0x12, '1.2.826.0.1.3680043.2.1125.1'))
        meta = el(2, 0, b'UL', struct.pack('<I', len(meta))) + meta
        data = (ui(8, 0x16, '1.2.840.10008.5.1.4.1.1.2') + ui(8, 0x18, sop) + cs(8, 0x60, b'CS', 'CT') +
                cs(0x10, 0x10, b'PN', 'Bench^Patient%d' % s) + cs(0x10, 0x20, b'LO', 'B%d' % s) +
                ui(0x20, 0xd, study) + ui(0x20, 0xe, series) + cs(0x20, 0x13, b'IS', str(i)) +
                us(0x28, 2, 1) + cs(0x28, 4, b'CS', 'MONOCHROME2') + us(0x28, 0x10, 256) + us(0x28, 0x11, 256) +
                us(0x28, 0x100, 16) + us(0x28, 0x101, 16) + us(0x28, 0x102, 15) + us(0x28, 0x103, 0) +
                el(0x7fe0, 0x10, b'OW', pixels))
        with open(os.path.join(folder, 'img%04d.dcm' % i), 'wb') as f:
            f.write(bytes(128) + b'DICM' + meta + data)
PY
now() { date +%s.%N; }
# flush_writer SOURCE TARGET: writes the files of SOURCE into the new folder TARGET as the server
# stores them, each flushed before the next (compiled once below, so it times the disk alone).
cat > "$WORK/flush_writer.c" <<'C'
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
static int byName(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }
int main(int argc, char** argv)
{
    if (argc != 3 || mkdir(argv[2], 0700) != 0) return 1;
    DIR* dir = opendir(argv[1]);
    char* names[100000]; int count = 0; struct dirent* entry;
    while (dir && (entry = readdir(dir)) && count < 100000)
        if (entry->d_name[0] != '.') names[count++] = strdup(entry->d_name);
    qsort(names, count, sizeof names[0], byName);
    int folder = open(argv[2], O_RDONLY | O_DIRECTORY);
    static char data[1 << 22];
    char path[4096], temporary[4096];
    for (int i = 0; i < count; ++i) {
        snprintf(path, sizeof path, "%s/%s", argv[1], names[i]);
        int in = open(path, O_RDONLY); ssize_t size = in < 0 ? -1 : read(in, data, sizeof data); close(in);
        if (size < 0 || size == (ssize_t)sizeof data) return 1; /* unreadable, or larger than the buffer */
        snprintf(temporary, sizeof temporary, "%s/%s.part", argv[2], names[i]);
        snprintf(path, sizeof path, "%s/%s", argv[2], names[i]);
        int out = open(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || write(out, data, size) != size || fdatasync(out) != 0) return 1;
        close(out);
        if (rename(temporary, path) != 0 || fsync(folder) != 0) return 1;
    }
    return 0;
}
C
cc -O2 -o "$WORK/flush_writer" "$WORK/flush_writer.c"
# Runs SENDERS flush writers at once into $1; returns when all have ended.
flush_all() {
  local pids=() s
  for s in $(seq 1 "$SENDERS"); do "$WORK/flush_writer" "$WORK/src/s$s" "$1/s$s" & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p"; done
}
# Starts SENDERS storescu at once to port $1; returns when all have ended.
send_all() {
  local pids=() s
  for s in $(seq 1 "$SENDERS"); do
    storescu -aec ZEROVA 127.0.0.1 "$1" "$WORK/src/s$s"/img*.dcm & pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
}
for SENDERS in $SENDER_COUNTS; do
TOTAL=$((COUNT * SENDERS))
RATIOS=(); FLOORED=()
for r in $(seq 1 "$ROUNDS"); do
  rm -rf "$WORK/ours" "$WORK/theirs" "$WORK/flushed"; mkdir -p "$WORK/ours" "$WORK/theirs" "$WORK/flushed"
  PORT_OURS=$((20000 + RANDOM % 10000)); PORT_THEIRS=$((PORT_OURS + 1))
  (cd "$WORK/ours" && ZEROVA_STORAGE_CHILD_PORT=$PORT_OURS ZEROVA_STORAGE_CHILD_FOLDER="$WORK/ours" QT_QPA_PLATFORM=offscreen exec "$BUILD/tests/bin/test_network" --gtest_filter=StorageServerChild.Serve >/dev/null 2>&1) & OURS=$!
  storescp --fork -aet ZEROVA -od "$WORK/theirs" "$PORT_THEIRS" & THEIRS=$!
  for p in $PORT_OURS $PORT_THEIRS; do
    for _ in $(seq 1 100); do echoscu -aec ZEROVA 127.0.0.1 $p >/dev/null 2>&1 && break; sleep 0.2; done
  done
  sync
  t0=$(now); send_all "$PORT_THEIRS"; t1=$(now)
  sync
  t5=$(now); flush_all "$WORK/flushed"; t6=$(now)
  sync
  t2=$(now); send_all "$PORT_OURS"; t3=$(now)
  rows=0
  for _ in $(seq 1 6000); do
    rows=$(sqlite3 "$WORK/ours/database/database.sqlite" "SELECT COUNT(*) FROM Images" 2>/dev/null || echo 0)
    [ "$rows" -ge "$TOTAL" ] && break
    sleep 0.05
  done
  t4=$(now)
  theirs=$(find "$WORK/theirs" -type f | wc -l)
  ours=$(find "$WORK/ours/database" -name '*.dcm' | wc -l)
  echo "round $r, $SENDERS x $COUNT: storescp $(echo "$t1 - $t0" | bc) s ($theirs files)," \
       "ours acknowledged $(echo "$t3 - $t2" | bc) s ($ours files), listed $(echo "$t4 - $t2" | bc) s ($rows rows)," \
       "ratio $(echo "scale=2; ($t3 - $t2) / ($t1 - $t0)" | bc);" \
       "flushes alone $(echo "$t6 - $t5" | bc) s, ours / (storescp + flushes)" \
       "$(echo "scale=2; ($t3 - $t2) / ($t1 - $t0 + $t6 - $t5)" | bc)"
  RATIOS+=("$(echo "scale=4; ($t3 - $t2) / ($t1 - $t0)" | bc)")
  FLOORED+=("$(echo "scale=4; ($t3 - $t2) / ($t1 - $t0 + $t6 - $t5)" | bc)")
  stop_servers
done
summary() {
  sort -n | awk -v s="$SENDERS" -v c="$COUNT" -v what="$1" '
    { v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%d x %d: ours acknowledged / %s over %d rounds: min %.2f, median %.2f\n", s, c, what, NR, v[1], m }'
}
printf '%s\n' "${RATIOS[@]}" | summary storescp
printf '%s\n' "${FLOORED[@]}" | summary "(storescp + flushes alone)"
done
