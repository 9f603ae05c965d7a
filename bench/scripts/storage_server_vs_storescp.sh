#!/bin/bash
# Side-by-side throughput of the storage server and DCMTK's storescp made to keep the same
# promise: SENDERS storescu processes at once each send COUNT files of a series of their own
# (default 300 CT images of 256 x 256) to each server, both storing under a folder on the same
# disk. Our server acknowledges an instance only once its file and the file's folder are flushed
# to the disk; the reference is storescp with a preloaded shim that flushes each file it wrote,
# and then its folder, when it closes the file (before the answer goes out), so both answer for
# flushed files and a sender waits for each answer alike. Prints per round the seconds until
# every file was acknowledged by each, the ratio, how long after the last acknowledgement our
# study database listed every instance, and the server's peak memory. Each round starts both
# servers afresh on empty folders, the two taking turns at going first. storescp forks a process
# per association (--fork), so concurrent senders are served at once by both. SENDERS may list
# several counts ("1 8 32"): each is measured over ROUNDS rounds (default 5) and summed up as
# min and median of the ratios (ours / flushing storescp), with the load averages of the machine.
# Our server serves at most 16 associations of one peer address at once, so each sender
# connects from an address of its own (127.0.0.2, 127.0.0.3, ...: a second preloaded shim binds
# the sender's socket to the address in ZEROVA_BENCH_SOURCE_ADDRESS before it connects); both
# servers see the same senders.
# With BARE=1 each round also times storescp without the shim (information only: it promises
# less). The server runs as the storage-server child of the network test program (built in
# BUILD, default ./build).
#   bench/scripts/storage_server_vs_storescp.sh [--busy[=N]] [count] [rounds] [senders...]
# --busy[=N] keeps N other processes spinning meanwhile (default: one per core but one),
# started before the first round and stopped at the end.
set -euo pipefail
trap 'echo "$0: stopped by a failed command at line $LINENO" >&2' ERR
# Both servers and the sender without Nagle delays (DCMTK reads this; the test program sets it).
export TCP_NODELAY=1
BUILD=${BUILD:-$(pwd)/build}
BUSY=0
while [ $# -gt 0 ]; do
  case "$1" in
    --busy) BUSY=$(( $(nproc) > 1 ? $(nproc) - 1 : 1 )); shift ;;
    --busy=*) BUSY=${1#--busy=}; shift ;;
    *) break ;;
  esac
done
COUNT=${1:-300}
ROUNDS=${2:-5}
SENDER_COUNTS=${3:-1}
MOST=0
for n in $SENDER_COUNTS; do [ "$n" -gt "$MOST" ] && MOST=$n; done
WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/scpbench.XXXXXX")
OURS=; THEIRS=; SPINNERS=()
stop_spinners() {
  local p
  for p in "${SPINNERS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${SPINNERS[@]}"; do wait "$p" 2>/dev/null || true; done
  SPINNERS=()
}
stop_servers() {
  if [ -n "$OURS" ]; then kill "$OURS" 2>/dev/null || true; wait "$OURS" 2>/dev/null || true; fi
  if [ -n "$THEIRS" ]; then kill "$THEIRS" 2>/dev/null || true; wait "$THEIRS" 2>/dev/null || true; fi
  OURS=; THEIRS=
}
trap 'stop_servers; stop_spinners; rm -rf "$WORK"' EXIT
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
# The shim that makes storescp flush as our server does: every regular file the process wrote
# is flushed when it is closed (through fclose or close), and then the folder it lies in.
cat > "$WORK/flush_on_close.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
static void flushWritten(int fd)
{
    struct stat st;
    int mode = fcntl(fd, F_GETFL);
    if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    fdatasync(fd);
    if (n <= 0)
        return;
    path[n] = 0;
    int folder = open(dirname(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        static int (*realClose)(int);
        if (!realClose)
            realClose = (int (*)(int))dlsym(RTLD_NEXT, "close");
        realClose(folder);
    }
}
int fclose(FILE* stream)
{
    static int (*real)(FILE*);
    if (!real)
        real = (int (*)(FILE*))dlsym(RTLD_NEXT, "fclose");
    if (stream && fflush(stream) == 0)
        flushWritten(fileno(stream));
    return real(stream);
}
int close(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "close");
    flushWritten(fd);
    return real(fd);
}
C
cc -O2 -shared -fPIC -o "$WORK/flush_on_close.so" "$WORK/flush_on_close.c" -ldl
# The senders' shim: an IPv4 stream socket connecting to a loopback address is first bound to
# the source address ZEROVA_BENCH_SOURCE_ADDRESS (any port), so each sender is a peer of its own.
cat > "$WORK/bind_source.c" <<'C'
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
int connect(int fd, const struct sockaddr* to, socklen_t length)
{
    static int (*real)(int, const struct sockaddr*, socklen_t);
    if (!real)
        real = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
    const char* source = getenv("ZEROVA_BENCH_SOURCE_ADDRESS");
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (source && to && to->sa_family == AF_INET
        && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM
        && (ntohl(((const struct sockaddr_in*)to)->sin_addr.s_addr) >> 24) == 127) {
        struct sockaddr_in from = { 0 };
        from.sin_family = AF_INET;
        if (inet_pton(AF_INET, source, &from.sin_addr) == 1)
            bind(fd, (const struct sockaddr*)&from, sizeof from);
    }
    return real(fd, to, length);
}
C
cc -O2 -shared -fPIC -o "$WORK/bind_source.so" "$WORK/bind_source.c" -ldl
# Starts SENDERS storescu at once to port $1; returns when all have ended.
send_all() {
  local pids=() s
  for s in $(seq 1 "$SENDERS"); do
    # Sender s connects from 127.0.(s+1 / 256).(s+1 % 256).
    ZEROVA_BENCH_SOURCE_ADDRESS=127.0.$(((s + 1) / 256)).$(((s + 1) % 256)) LD_PRELOAD="$WORK/bind_source.so" \
      storescu -aec ZEROVA 127.0.0.1 "$1" "$WORK/src/s$s"/img*.dcm & pids+=($!)
  done
  local failed=0
  for p in "${pids[@]}"; do wait "$p" || failed=$((failed + 1)); done
  # A refused association ends its sender: the round's files are then short, which the
  # round's line shows.
  [ "$failed" -eq 0 ] || echo "$failed of $SENDERS senders ended with an error" >&2
}
# Starts storescp on port $1 storing into $2, with the flushing shim unless $3 is "bare".
start_storescp() {
  if [ "${3:-}" = bare ]; then
    storescp --fork -aet ZEROVA -od "$2" "$1" >/dev/null 2>&1 & THEIRS=$!
  else
    LD_PRELOAD="$WORK/flush_on_close.so" storescp --fork -aet ZEROVA -od "$2" "$1" >/dev/null 2>&1 & THEIRS=$!
  fi
}
wait_for_port() {
  for _ in $(seq 1 150); do echoscu -aec ZEROVA 127.0.0.1 "$1" >/dev/null 2>&1 && return 0; sleep 0.2; done
  echo "no server answered on port $1" >&2
  return 1
}
# Times storescp (flushing, or bare with $1 = bare) over one round; prints the seconds.
time_storescp() {
  local folder="$WORK/theirs$1" port=$((20000 + RANDOM % 10000))
  rm -rf "$folder"; mkdir -p "$folder"
  start_storescp "$port" "$folder" "$1"
  wait_for_port "$port"
  sync
  local t0 t1; t0=$(now); send_all "$port" >&2; t1=$(now)
  stop_servers
  local files; files=$(find "$folder" -type f | wc -l)
  [ "$files" -eq "$TOTAL" ] || echo "storescp stored $files of $TOTAL files" >&2
  rm -rf "$folder"
  echo "$t1 - $t0" | bc
}
# Times our server over one round: sets OUR_ACK, OUR_LISTED (seconds after the last
# acknowledgement until every row was listed), OUR_ROWS, OUR_FILES, OUR_PEAK_MB.
time_ours() {
  local port=$((20000 + RANDOM % 10000))
  rm -rf "$WORK/ours"; mkdir -p "$WORK/ours"
  (cd "$WORK/ours" && ZEROVA_STORAGE_CHILD_PORT=$port ZEROVA_STORAGE_CHILD_FOLDER="$WORK/ours" QT_QPA_PLATFORM=offscreen exec "$BUILD/tests/bin/test_network" --gtest_filter=StorageServerChild.Serve >/dev/null 2>&1) & OURS=$!
  wait_for_port "$port"
  sync
  local t0 t1 t2 rows=0 stored; t0=$(now); send_all "$port"; t1=$(now)
  # Every file acknowledged is on the disk by now; the rows listed are waited for (a refused
  # sender's files never come).
  stored=$(find "$WORK/ours/database" -name '*.dcm' | wc -l)
  for _ in $(seq 1 6000); do
    rows=$(sqlite3 "$WORK/ours/database/database.sqlite" "SELECT COUNT(*) FROM Images" 2>/dev/null || echo 0)
    [ "$rows" -ge "$stored" ] && break
    sleep 0.05
  done
  t2=$(now)
  OUR_PEAK_MB=$(awk '/^VmHWM:/ { printf "%.0f", $2 / 1024 }' "/proc/$OURS/status" 2>/dev/null || echo "?")
  stop_servers
  OUR_ACK=$(echo "$t1 - $t0" | bc)
  OUR_LISTED=$(echo "$t2 - $t1" | bc)
  OUR_ROWS=$rows
  OUR_FILES=$(find "$WORK/ours/database" -name '*.dcm' | wc -l)
}
if [ "$BUSY" -gt 0 ]; then
  for _ in $(seq 1 "$BUSY"); do (while :; do :; done) & SPINNERS+=($!); done
  echo "$BUSY busy processes spinning"
fi
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for SENDERS in $SENDER_COUNTS; do
TOTAL=$((COUNT * SENDERS))
RATIOS=(); LISTED=(); PEAKS=()
for r in $(seq 1 "$ROUNDS"); do
  # The two take turns at going first.
  if [ $((r % 2)) -eq 1 ]; then
    theirs=$(time_storescp flushing); time_ours
  else
    time_ours; theirs=$(time_storescp flushing)
  fi
  bare=
  if [ "${BARE:-0}" = 1 ]; then bare=", bare storescp $(time_storescp bare) s"; fi
  ratio=$(echo "scale=4; $OUR_ACK / $theirs" | bc)
  echo "round $r, $SENDERS x $COUNT (load $(cut -d' ' -f1 /proc/loadavg)): flushing storescp $theirs s," \
       "ours acknowledged $OUR_ACK s ($OUR_FILES files), ratio $(echo "scale=2; $ratio / 1" | bc);" \
       "listed $OUR_LISTED s after the last acknowledgement ($OUR_ROWS rows); server peak ${OUR_PEAK_MB} MB$bare"
  RATIOS+=("$ratio"); LISTED+=("$OUR_LISTED"); PEAKS+=("$OUR_PEAK_MB")
done
summary() {
  sort -n | awk -v s="$SENDERS" -v c="$COUNT" -v what="$1" -v unit="$2" '
    { v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%d x %d: %s over %d rounds: min %.2f%s, median %.2f%s, max %.2f%s\n", s, c, what, NR, v[1], unit, m, unit, v[NR], unit }'
}
printf '%s\n' "${RATIOS[@]}" | summary "ours acknowledged / flushing storescp (goal <= 1.2)" ""
printf '%s\n' "${LISTED[@]}" | summary "rows listed after the last acknowledgement (goal <= 5 s)" " s"
printf '%s\n' "${PEAKS[@]}" | summary "server peak memory (goal <= 400 MB at 32 senders)" " MB"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
