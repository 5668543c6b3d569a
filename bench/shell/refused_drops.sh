#!/usr/bin/env bash
# Refused drops as a new user meets them: starts the release program on a fresh root on the System
# EQ page and drops on its preset list, one after another from another X client (bench_drop_file),
# a 405 MB file (as ".wav" and as ".txt"), a 75 MB measurement, random bytes in a ".txt" preset,
# 40 MB of random bytes as ".txt", a 40 MB measurement of 2.4 million points (over the limit) and
# one of 820 thousand.
# Prints what the program's log says of each drop (its reason, and any "UI thread busy" stall:
# the watchdog logs a pass over 250 ms and how long it took), the frames of the program's own
# trace over 250 ms, and the resident memory after each drop, before the drops and 10 s after
# them, each with the load average. Runs under its own Xvfb when no display is set. With file
# names as arguments (those above), drops only those, in that order.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${ZEMB_PROGRAM:-$here/../src/app/Zembroline}
dropper=${ZEMB_DROPPER:-$here/helpers/bench_drop_file}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$0" "$@"
fi

base=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }; rm -rf "$base"' EXIT
files=$base/downloads
mkdir -p "$files" "$base/docs/Zembroline/Settings"
printf '{"lastTab": "system_eq"}\n' >"$base/docs/Zembroline/Settings/app_settings.json"

# A measurement text of about `$2` MB, its lines printed with the awk format `$3` from frequency,
# level and phase.
measurement() {
  awk -v bytes=$(($2 * 1024 * 1024)) -v format="$3" 'BEGIN {
    for (n = 0; n < bytes; n += length(line)) {
      line = sprintf(format, 20 + i * 0.02, 3 * sin(i / 300), 10 * cos(i / 500)); i++; printf "%s", line } }' >"$1"
}
head -c $((405 * 1024 * 1024)) /dev/urandom >"$files/big download.wav"
cp "$files/big download.wav" "$files/big download.txt"
measurement "$files/measurement 75 MB.txt" 75 '%.4f %.3f\n'
head -c 65536 /dev/urandom >"$files/random preset.txt"
measurement "$files/measurement 40 MB, 2.4M points.txt" 40 '%.4f %.3f\n'
measurement "$files/measurement 40 MB, 820k points.txt" 40 '%.12f, %.12f, %.12f\n'
head -c $((40 * 1024 * 1024)) /dev/urandom >"$files/random 40 MB.txt"

log=$base/local/logs/zembroline.log
trace=$base/perf.tsv
ZEMB_PLATFORM_ROOT=$base/root ZEMBROLINE_DOCUMENTS_DIRECTORY=$base/docs \
  ZEMBROLINE_LOCAL_DATA_DIRECTORY=$base/local ZEMB_PLATFORM_TOKEN=user ZEMBROLINE_PERF_TRACE=$trace \
  "$program" >/dev/null 2>&1 &
pid=$!
window=$(xdotool search --sync --onlyvisible --pid "$pid" | head -n 1)
for _ in $(seq 120); do grep -q "\[SystemEQ Tallomir\]" "$log" 2>/dev/null && break; sleep 0.5; done
sleep "${ZEMB_DROP_SETTLE:-5}"

rss() { awk '/^VmRSS/ {printf "%.0f MB", $2 / 1024}' "/proc/$pid/status"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
# The preset list at the first window's size.
x=${ZEMB_DROP_X:-588} y=${ZEMB_DROP_Y:-560}
echo "window $(xdotool getwindowgeometry "$window" | awk '/Geometry/ {print $2}'), dropping at ($x, $y)"
echo "resident before the drops: $(rss) (load $(load))"
drops=("$@")
[ ${#drops[@]} -gt 0 ] || drops=("big download.wav" "big download.txt" "measurement 75 MB.txt" "random preset.txt"
  "random 40 MB.txt" "measurement 40 MB, 2.4M points.txt" "measurement 40 MB, 820k points.txt")
for file in "${drops[@]}"; do
  lines=$(wc -l <"$log")
  start=$(date +%s.%N) clock=$(date +%T.%3N)
  at=$(ps -o etimes= -p "$pid" | tr -d ' ')
  outcome=$("$dropper" "$window" "$x" "$y" "$files/$file" || true)
  sleep "${ZEMB_DROP_WAIT:-8}"
  echo "-- $file ($(du -m "$files/$file" | cut -f1) MB), dropped at $clock (about $at s up): drag $outcome in $(echo "$(date +%s.%N) - $start - ${ZEMB_DROP_WAIT:-8}" | bc) s; resident $(rss), load $(load)"
  tail -n +$((lines + 1)) "$log" | grep -iv "telemetry" | sed 's/^/   /' | cut -c1-220 || true
done
echo "resident right after the drops: $(rss), peak $(awk '/^VmHWM/ {printf "%.0f MB", $2 / 1024}' "/proc/$pid/status") (load $(load))"
sleep 10
echo "resident 10 s later: $(rss) (load $(load))"
echo "stalls logged in the whole run:"
grep -i "UI thread" "$log" | sed 's/^/   /' || echo "   none"
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=
if [ -s "$trace" ]; then
  awk -F'\t' '$1 == "frame" { t = $3 + $4; n++; if (t > 250) slow = slow sprintf(" %.0f ms at %.1f s;", t, $2 / 1000) }
    END { printf "frames traced: %d; over 250 ms (update + render, at the process uptime):%s\n", n, slow ? slow : " none" }' "$trace"
  # Shorter frames than the watchdog logs still show a drop the user feels; the first frames are
  # the window's start.
  echo "the five longest frames after the first 20 (update + render, at the process uptime):"
  awk -F'\t' '$1 == "frame" && ++n > 20 { printf "%.0f\t%.1f\n", $3 + $4, $2 / 1000 }' "$trace" | sort -rn | head -n 5 |
    awk -F'\t' '{ printf "   %s ms at %s s\n", $1, $2 }'
fi
