#!/usr/bin/env bash
# Console benchmark: app on a store holding one year of rows (a cycle every
# 5 minutes on both bands). Prints start-up time to the first answer,
# resident memory idle and after 10,000+ requests, and the latency and
# request rate of /api/results and /api/summary (24 h) under wrk next to the
# same queries in the sqlite3 shell, as ratios.
#
#   bench/console_bench.sh [build-dir]     (default: ./build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
work="$(mktemp -d /tmp/wexo-bench-XXXXXX)"
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

cmake --install "$build" --prefix "$work/install" >/dev/null
mkdir -p "$work/root/etc/cron.d"
db="$work/install/results.db"
export WMON_DB="$db" WEXO_SYSTEM_ROOT="$work/root"
unset WEXO_DEMO_MODE DEMO_PORT

start_app() {
  : >"$work/app.log"
  local t0; t0=$(date +%s.%N)
  "$work/install/app" --port 0 2>"$work/app.log" &
  pid=$!
  until grep -q "listening on" "$work/app.log"; do sleep 0.005; done
  port=$(sed -n 's/.*listening on 0\.0\.0\.0:\([0-9]*\).*/\1/p' "$work/app.log")
  until curl -s -o /dev/null "http://127.0.0.1:$port/login"; do sleep 0.002; done
  startup_ms=$(echo "($(date +%s.%N) - $t0) * 1000" | bc)
}
stop_app() { kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""; }
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$pid/status"; }

# First start creates the schema; then a year of rows goes in through the shell.
start_app; stop_app
now=$(date +%s)
sqlite3 "$db" >/dev/null <<SQL
PRAGMA journal_mode=WAL;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 105119)
INSERT INTO results (ts, band, ssid, gateway_ip, dns_server, ping_gw_ms, ping_gw_loss, ping_ext_ms, ping_ext_loss,
  dl_mbps, ul_mbps, ping_st_ms, curl_ms, curl_bytes, curl_status, dns_ms, dns_ok, signal_dbm, link_quality, tx_bitrate)
SELECT $now - i * 300, b.band, 'Home', '192.168.1.1', '192.168.1.1', 2 + (i % 7) * 0.5, 0, 15 + (i % 11), 0,
  90 + (i % 13), 20 + (i % 5), 18, 140 + (i % 9), 5120, 200, 20 + (i % 4), 1, -50 - (i % 9), 70, 300
FROM n, (SELECT '2.4GHz' AS band UNION ALL SELECT '5GHz') AS b;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 105119)
INSERT INTO system_stats (ts, cpu_pct, mem_pct, mem_used_mb, mem_total_mb, disk_pct, disk_used_gb, disk_total_gb, cpu_temp)
SELECT $now - i * 300, 10 + i % 40, 40 + i % 9, 400, 1000, 30, 9, 29, 45 + i % 10 FROM n;
INSERT OR REPLACE INTO config (key, value) VALUES ('ssid_24', 'Home');
COMMIT;
SQL
touch "$work/install/.provisioned"
rows=$(sqlite3 "$db" "SELECT COUNT(*) FROM results")
size_mb=$(du -m "$db" | cut -f1)

start_app
echo "store: $rows result rows, $(sqlite3 "$db" 'SELECT COUNT(*) FROM system_stats') system stat rows, ${size_mb} MB"
echo "start-up to first answer: ${startup_ms} ms"
sleep 1
echo "resident memory idle: $(rss_kb) kB"

cookie=$(curl -s -D - -o /dev/null -d 'username=admin&password=pluvo' "http://127.0.0.1:$port/login" |
  sed -n 's/^Set-Cookie: \(wexo_session=[^;]*\).*/\1/p')
[ -n "$cookie" ] || { echo "login failed" >&2; exit 1; }

since=$((now - 86400))
# Mean wall time of one query in one sqlite3 process (200 runs, .timer).
sqlite_ms() {
  local sql="$1" script="$work/q.sql"
  : >"$script"
  echo ".timer on" >>"$script"
  echo ".output /dev/null" >>"$script"
  for _ in $(seq 200); do echo "$sql;" >>"$script"; done
  sqlite3 "$db" <"$script" 2>&1 | awk '/Run Time/ {s += $4; n++} END {printf "%.3f", s / n * 1000}'
}
results_sql="SELECT * FROM results WHERE ts >= $since ORDER BY ts DESC LIMIT 1000"
summary_sql="SELECT band, COUNT(*) AS total, AVG(ping_gw_ms), AVG(ping_ext_ms), AVG(dl_mbps), AVG(ul_mbps), AVG(dns_ms), AVG(curl_ms), SUM(CASE WHEN ping_gw_ms IS NULL THEN 1 ELSE 0 END), SUM(CASE WHEN dns_ok = 0 THEN 1 ELSE 0 END) FROM results WHERE ts >= $since GROUP BY band"

to_ms() { case "$1" in *us) echo "${1%us} / 1000" | bc -l ;; *ms) echo "${1%ms}" ;; *s) echo "${1%s} * 1000" | bc -l ;; esac; }
total_requests=0
for endpoint in results summary; do
  url="http://127.0.0.1:$port/api/$endpoint?hours=24"
  # One connection for the latency of a single request; eight for the rate.
  one=$(wrk -t1 -c1 -d5s --latency -H "Cookie: $cookie" "$url")
  many=$(wrk -t2 -c8 -d10s -H "Cookie: $cookie" "$url")
  p50=$(echo "$one" | awk '/ 50%/ {print $2}')
  rps=$(echo "$many" | awk '/Requests\/sec/ {print $2}')
  n=$(( $(echo "$one" | awk '/requests in/ {print $1}') + $(echo "$many" | awk '/requests in/ {print $1}') ))
  total_requests=$((total_requests + n))
  sql_var="${endpoint}_sql"
  q_ms=$(sqlite_ms "${!sql_var}")
  p50_ms=$(to_ms "$p50")
  printf "/api/%s (24 h): p50 %.2f ms on one connection, sqlite3 shell query %.2f ms (ratio %.1f); %s req/s on 8 connections (%.0f queries/s in the shell)\n" \
    "$endpoint" "$p50_ms" "$q_ms" "$(echo "$p50_ms / $q_ms" | bc -l)" "$rps" "$(echo "1000 / $q_ms" | bc -l)"
done
# Top up to at least 10,000 requests before reading the memory again.
if [ "$total_requests" -lt 10000 ]; then
  for _ in $(seq $(( (10000 - total_requests + 99) / 100 ))); do
    curl -s -H "Cookie: $cookie" $(printf "http://127.0.0.1:$port/api/summary?hours=1 %.0s" $(seq 100)) >/dev/null
  done
  total_requests=$(( total_requests + (10000 - total_requests + 99) / 100 * 100 ))
fi
echo "resident memory after $total_requests requests: $(rss_kb) kB"
echo "(load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg))"
