#!/bin/bash
# Side-by-side throughput of the storage server and DCMTK's storescp: storescu sends the same
# files (default 300 CT images of 256 x 256) to each, both storing under a folder on the same
# disk; prints the seconds each transfer took. The server runs as the storage-server child of
# the network test program (built in BUILD, default ./build).
#   bench/scripts/storage_server_vs_storescp.sh [count] [rounds]
set -euo pipefail
# Both servers and the sender without Nagle delays (DCMTK reads this; the test program sets it).
export TCP_NODELAY=1
BUILD=${BUILD:-$(pwd)/build}
COUNT=${1:-300}
ROUNDS=${2:-3}
WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/scpbench.XXXXXX")
trap 'kill $OURS $THEIRS 2>/dev/null || true; rm -rf "$WORK"' EXIT
mkdir -p "$WORK/src" "$WORK/ours" "$WORK/theirs"
for i in $(seq 1 "$COUNT"); do
  printf '(0008,0016) UI =CTImageStorage\n(0008,0018) UI [1.2.826.0.1.3680043.2.1125.77.1.%d]\n(0008,0060) CS [CT]\n(0010,0010) PN [Bench^Patient]\n(0010,0020) LO [B1]\n(0020,000d) UI [1.2.826.0.1.3680043.2.1125.77]\n(0020,000e) UI [1.2.826.0.1.3680043.2.1125.77.1]\n(0020,0013) IS [%d]\n(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 256\n(0028,0011) US 256\n(0028,0100) US 16\n(0028,0101) US 16\n(0028,0102) US 15\n(0028,0103) US 0\n' "$i" "$i" > "$WORK/src/h$i.txt"
  dump2dcm -g "$WORK/src/h$i.txt" "$WORK/src/img$i.dcm" 2>/dev/null || dump2dcm "$WORK/src/h$i.txt" "$WORK/src/img$i.dcm"
  python3 - "$WORK/src/img$i.dcm" <<'PY'
import struct, sys
p = sys.argv[1]
with open(p, 'ab') as f:
    f.write(struct.pack('<HH2sHI', 0x7fe0, 0x0010, b'OW', 0, 256 * 256 * 2) + bytes(256 * 256 * 2))
PY
done
PORT_OURS=$((20000 + RANDOM % 10000)); PORT_THEIRS=$((PORT_OURS + 1))
(cd "$WORK/ours" && ZEROVA_STORAGE_CHILD_PORT=$PORT_OURS ZEROVA_STORAGE_CHILD_FOLDER="$WORK/ours" QT_QPA_PLATFORM=offscreen exec "$BUILD/tests/bin/test_network" --gtest_filter=StorageServerChild.Serve >/dev/null 2>&1) & OURS=$!
storescp -aet ZEROVA -od "$WORK/theirs" "$PORT_THEIRS" & THEIRS=$!
for p in $PORT_OURS $PORT_THEIRS; do
  for _ in $(seq 1 100); do echoscu -aec ZEROVA 127.0.0.1 $p >/dev/null 2>&1 && break; sleep 0.2; done
done
for r in $(seq 1 "$ROUNDS"); do
  t0=$(date +%s.%N); storescu -aec ZEROVA 127.0.0.1 $PORT_THEIRS "$WORK"/src/img*.dcm; t1=$(date +%s.%N)
  storescu -aec ZEROVA 127.0.0.1 $PORT_OURS "$WORK"/src/img*.dcm; t2=$(date +%s.%N)
  echo "round $r: storescp $(echo "$t1 - $t0" | bc) s, ours $(echo "$t2 - $t1" | bc) s"
done
