#!/usr/bin/env bash
# LAN server benchmarks on loopback, with wrk and Connection: close:
#  1. GET /api/wifi/info, 20 connections: requests per second next to nginx serving the same
#     bytes in the same run, and their ratio;
#  2. GET /api/wifi/snapshot with 100 000 records over the five tables, 10 clients polling
#     every 4 s, then without pause: p50 and p99 latency, and the server's peak memory;
#  3. keeping a phone in step with 100 000 tickets: a poll when nothing changed, one changed
#     ticket reaching a phone polling every 4 s, a first sign-in with the built interface
#     (KAVORI_UI_DIST, default ui/dist), and the principal device's publication times;
#  4. strangers sending bodies: 64 connections posting 4 MiB to /api/wifi/mutate without a token,
#     from 8 addresses, for BENCH_SECONDS: the server's peak memory against 3x the snapshot + 64 MiB,
#     and what it still holds a second after;
#  5. saving changes: with the state kept on the disk, 1 000 changes of 3 KB left unpulled (a 3 MB
#     state), then 300 more timed one by one: p50 and p99 (goal p99 <= 20 ms).
# Usage: bash bench/lan/run.sh   (BUILD_DIR, BENCH_SECONDS, BENCH_POLL_SECONDS, BENCH_RECORDS,
#        KAVORI_UI_DIST, BENCH_PARTS: which of the parts to run, default "1 2 3 4 5",
#        BENCH_PIECE_BYTES: publications are handed over in pieces of this size as the page
#        sends large snapshots, default 1048576; 0 hands each over as one text)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-build}"
[[ "$build" = /* ]] || build="$root/$build"
seconds="${BENCH_SECONDS:-10}"
records="${BENCH_RECORDS:-100000}"
server_bin="$build/bin/kavori_lan_bench_server"
sync_bin="$build/bin/kavori_lan_sync_bench"
if [[ ! -x "$server_bin" || ! -x "$sync_bin" ]]; then
  cmake --build "$build" --target kavori_lan_bench_server kavori_lan_sync_bench -j 2 >/dev/null
fi

work="$(mktemp -d)"
chmod 755 "$work"  # nginx workers run as an unprivileged user
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [[ -f "$work/nginx/nginx.pid" ]]; then
    nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -s stop 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# Starts the bench server; sets server_pid, server_port, server_token.
start_server() {
  local count="$1"
  local port
  port="$(free_port)"
  "$server_bin" --records "$count" --port "$port" --info-file "$work/info.json" \
    --piece-bytes "${BENCH_PIECE_BYTES:-1048576}" ${2:+--data-folder "$2"} >"$work/server.out" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 1 600); do
    grep -q '^token=' "$work/server.out" 2>/dev/null && break
    sleep 0.1
  done
  server_port="$(sed -n 's/^port=//p' "$work/server.out")"
  server_token="$(sed -n 's/^token=//p' "$work/server.out")"
  [[ -n "$server_token" ]] || { cat "$work/server.out" >&2; exit 1; }
}

stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}

rps() { sed -n 's/^Requests\/sec: *//p' "$1"; }
# wrk --latency prints "50%" and "99%" lines, e.g. "    99%   12.34ms".
percentile() {
  awk -v p="$2" '$1 == p {
    v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v);
    if (unit == "us") v = v / 1000; else if (unit == "s") v = v * 1000; else if (unit == "m") v = v * 60000;
    printf "%.1f", v }' "$1"
}

wants() { [[ " ${BENCH_PARTS:-1 2 3 4 5} " == *" $1 "* ]]; }

echo "== LAN server benchmarks (wrk, loopback, Connection: close, ${seconds} s per run)"

# 1. /api/wifi/info next to nginx with the same bytes.
if wants 1; then
start_server 0
mkdir -p "$work/nginx/html/api/wifi" "$work/nginx/logs"
cp "$work/info.json" "$work/nginx/html/api/wifi/info"
nginx_port="$(free_port)"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx/tmp_body;
  proxy_temp_path $work/nginx/tmp_proxy;
  fastcgi_temp_path $work/nginx/tmp_fastcgi;
  uwsgi_temp_path $work/nginx/tmp_uwsgi;
  scgi_temp_path $work/nginx/tmp_scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/html;
    location = /api/wifi/info {
      default_type "application/json; charset=utf-8";
      add_header Cache-Control no-store;
    }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf"
for _ in $(seq 1 50); do [[ -f "$work/nginx/nginx.pid" ]] && break; sleep 0.1; done

curl -sf "http://127.0.0.1:$server_port/api/wifi/info" >"$work/info.lan"
curl -sf "http://127.0.0.1:$nginx_port/api/wifi/info" >"$work/info.nginx"
cmp -s "$work/info.lan" "$work/info.nginx" || { echo "nginx does not serve the same bytes" >&2; exit 1; }

wrk -t2 -c20 -d"${seconds}s" -H "Connection: close" "http://127.0.0.1:$server_port/api/wifi/info" >"$work/wrk.lan"
wrk -t2 -c20 -d"${seconds}s" -H "Connection: close" "http://127.0.0.1:$nginx_port/api/wifi/info" >"$work/wrk.nginx"
lan_rps="$(rps "$work/wrk.lan")"
nginx_rps="$(rps "$work/wrk.nginx")"
ratio="$(awk -v a="$lan_rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
errors_lan="$(grep -E 'Non-2xx|Socket errors' "$work/wrk.lan" || true)"
stop_server
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -s stop
rm -f "$work/nginx/nginx.pid"

echo "/api/wifi/info, 20 connections: LAN server ${lan_rps} req/s, nginx ${nginx_rps} req/s, ratio ${ratio} (goal >= 0.8)"
[[ -z "$errors_lan" ]] || echo "  LAN server: $errors_lan"
fi

# 2. /api/wifi/snapshot with the records: 10 clients polling every 4 s as the secondary devices
#    do (goal p99 <= 150 ms), then the same 10 clients without any pause (saturation), once as a
#    browser asks (gzip) and once without compression. The server's peak memory (VmHWM) is read
#    after the start, after each run, after a full publication of the same records while sharing
#    and after one in which every record changed, the peak being reset in between (clear_refs),
#    and set against the snapshot's size (goal <= 3x).
if wants 2; then
start_server "$records"
bytes="$(curl -sf -H "Authorization: Bearer $server_token" "http://127.0.0.1:$server_port/api/wifi/snapshot" | wc -c)"
peak_kib() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$server_pid/status"; }
reset_peak() { echo 5 >"/proc/$server_pid/clear_refs"; }
memory_line() {
  awk -v what="$1" -v m="$2" -v b="$bytes" 'BEGIN {
    printf "  %-44s %5d MiB, %.2fx the snapshot (goal <= 3x)\n", what, m / 1024, (b > 0 ? m * 1024 / b : 0) }'
}
start_kib="$(peak_kib)"
cat >"$work/poll.lua" <<'LUA'
-- Each client waits about 4 s between two reads, spread so that the clients drift apart.
math.randomseed(os.time())
function delay() return math.random(3000, 5000) end
LUA
poll_seconds="${BENCH_POLL_SECONDS:-40}"
reset_peak
wrk -t2 -c10 -d"${poll_seconds}s" --latency -s "$work/poll.lua" -H "Connection: close" \
  -H "Accept-Encoding: gzip" -H "Authorization: Bearer $server_token" \
  "http://127.0.0.1:$server_port/api/wifi/snapshot" >"$work/wrk.poll"
poll_kib="$(peak_kib)"
reset_peak
wrk -t2 -c10 -d"${seconds}s" --latency -H "Connection: close" -H "Accept-Encoding: gzip" \
  -H "Authorization: Bearer $server_token" "http://127.0.0.1:$server_port/api/wifi/snapshot" >"$work/wrk.snapshot"
gzip_kib="$(peak_kib)"
reset_peak
wrk -t2 -c10 -d"${seconds}s" --latency -H "Connection: close" -H "Authorization: Bearer $server_token" \
  "http://127.0.0.1:$server_port/api/wifi/snapshot" >"$work/wrk.identity"
identity_kib="$(peak_kib)"
# Sends the bench server signal $1 and waits for the line starting with $2 that ends that
# publication.
publish_with() {
  kill "-$1" "$server_pid"
  for _ in $(seq 1 600); do
    grep -q "^$2=" "$work/server.out" && break
    sleep 0.1
  done
}
reset_peak
publish_with USR1 republished
republish_kib="$(peak_kib)"
reset_peak
publish_with USR2 changed
changed_kib="$(peak_kib)"
errors_snap="$(grep -E 'Non-2xx|Socket errors' "$work/wrk.poll" "$work/wrk.snapshot" "$work/wrk.identity" || true)"
stop_server

poll_count="$(sed -n 's/^ *\([0-9]*\) requests in.*/\1/p' "$work/wrk.poll")"
echo "/api/wifi/snapshot, ${records} records (${bytes} bytes), 10 clients polling every 4 s (gzip): p50 $(percentile "$work/wrk.poll" 50%) ms, p99 $(percentile "$work/wrk.poll" 99%) ms over ${poll_count} requests (goal p99 <= 150 ms)"
echo "/api/wifi/snapshot, 10 clients without pause: gzip p50 $(percentile "$work/wrk.snapshot" 50%) ms, p99 $(percentile "$work/wrk.snapshot" 99%) ms, $(rps "$work/wrk.snapshot") req/s; uncompressed p50 $(percentile "$work/wrk.identity" 50%) ms, p99 $(percentile "$work/wrk.identity" 99%) ms, $(rps "$work/wrk.identity") req/s"
echo "LAN server peak memory (VmHWM), full snapshots of ${bytes} bytes, published in pieces of ${BENCH_PIECE_BYTES:-1048576} bytes (0: one text):"
memory_line "after the start (first publication)" "$start_kib"
memory_line "10 clients polling every 4 s (gzip)" "$poll_kib"
memory_line "10 clients without pause (gzip)" "$gzip_kib"
memory_line "10 clients without pause (uncompressed)" "$identity_kib"
memory_line "the same records published again" "$republish_kib"
memory_line "every record changed, published again" "$changed_kib"
[[ -z "$errors_snap" ]] || echo "  snapshot: $errors_snap"
fi

# 3. Phone sync with the records as tickets.
if wants 3; then
"$sync_bin" --records "$records" --dist "${KAVORI_UI_DIST:-$root/ui/dist}"
fi

# 4. Strangers posting 4 MiB bodies without a token; every client sends its whole body, as an
#    attacker does, whatever the server answers.
if wants 4; then
start_server 10000
bytes="$(curl -sf -H "Authorization: Bearer $server_token" "http://127.0.0.1:$server_port/api/wifi/snapshot" | wc -c)"
echo 5 >"/proc/$server_pid/clear_refs"
python3 - "$server_port" "$seconds" <<'PY'
import socket, sys, threading, time
port, seconds = int(sys.argv[1]), float(sys.argv[2])
body = b" " * (4 << 20)
head = b"POST /api/wifi/mutate HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body)
end = time.time() + seconds
def client(n):
    while time.time() < end:
        try:
            s = socket.socket()
            s.bind(("127.0.0.%d" % (2 + n % 8), 0))
            s.connect(("127.0.0.1", port))
            s.sendall(head)
            view = memoryview(body)
            while view:
                sent = s.send(view[:65536])
                view = view[sent:]
        except OSError:
            pass
        finally:
            s.close()
threads = [threading.Thread(target=client, args=(n,)) for n in range(64)]
for t in threads: t.start()
for t in threads: t.join()
PY
peak="$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$server_pid/status")"
sleep 1
held="$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$server_pid/status")"
stop_server
awk -v p="$peak" -v h="$held" -v b="$bytes" 'BEGIN {
  goal = 3 * b / 1048576 + 64
  printf "64 connections posting 4 MiB without a token: server peak %d MiB (goal < %d MiB: 3x the %.1f MiB snapshot + 64 MiB), %d MiB held a second after\n", p / 1024, goal, b / 1048576, h / 1024 }'
fi

# 5. A change's cost with 1 000 changes left unpulled: each is one line appended to the journal.
if wants 5; then
mkdir -p "$work/state"
start_server 10000 "$work/state"
python3 - "$server_port" "$server_token" <<'PY'
import http.client, json, sys, time
port, token = int(sys.argv[1]), sys.argv[2]
note = "x" * 3000
def change(n):
    body = json.dumps({"op_uuid": "bench-%d" % n, "type": "upsert", "table": "caisse_parking",
                       "record": {"id": "bench-%d" % n, "libelle": "Recette", "note": note}})
    connection = http.client.HTTPConnection("127.0.0.1", port)
    began = time.perf_counter()
    connection.request("POST", "/api/wifi/mutate", body,
                       {"Authorization": "Bearer " + token, "Content-Type": "application/json"})
    answer = connection.getresponse()
    answer.read()
    took = (time.perf_counter() - began) * 1000
    connection.close()
    if answer.status != 200:
        raise SystemExit("change %d: HTTP %d" % (n, answer.status))
    return took
for n in range(1000):
    change(n)
times = sorted(change(1000 + n) for n in range(300))
print("a change with 1 000 unpulled (a 3 MB state, kept on the disk): p50 %.1f ms, p99 %.1f ms over 300 (goal p99 <= 20 ms)"
      % (times[len(times) // 2], times[int(len(times) * 0.99) - 1]))
PY
stop_server
fi
