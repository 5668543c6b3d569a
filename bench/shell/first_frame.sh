#!/usr/bin/env bash
# Start-up time: first the time from exec to the mapped window as the X server reports it
# (bench_first_frame_mapped), then, from the program's own performance trace, the median time from
# process start to each start-up mark, "first frame shown" last; each on fresh roots (the very
# first run) and on a root used before (a later start). Runs under its own Xvfb when no display
# is set.
set -euo pipefail
program=${ZEMB_PROGRAM:-$(dirname "$0")/../src/app/Zembroline}
runs=${ZEMB_FIRST_FRAME_RUNS:-5}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$0" "$@"
fi

# As a user sees it: exec to the window mapped, from the X server's own event; then the floor, a
# program that only starts the windowing library and shows one cleared window, timed the same way.
"$(dirname "$0")/helpers/bench_first_frame_mapped" "$program" "$runs"
echo "The floor (bench_first_frame_floor):"
"$(dirname "$0")/helpers/bench_first_frame_mapped" "$(dirname "$0")/helpers/bench_first_frame_floor" "$runs"

base=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$base"' EXIT

# One start on root $1; the trace goes to $2. The program is closed once its first frame is shown.
start_once() {
  ZEMB_PLATFORM_ROOT=$1/root ZEMBROLINE_DOCUMENTS_DIRECTORY=$1/docs ZEMBROLINE_LOCAL_DATA_DIRECTORY=$1/local \
    ZEMBROLINE_PERF_TRACE=$2 "$program" >/dev/null 2>&1 &
  pid=$!
  # The trace is written at exit; the log says when start-up has drawn (its second line onwards).
  for _ in $(seq 200); do
    [ -f "$1/local/logs/zembroline.log" ] && grep -q "Tallomir\|SystemEQ" "$1/local/logs/zembroline.log" && break
    sleep 0.05
  done
  sleep 1
  kill -TERM "$pid"; wait "$pid" || true; pid=
}

marks="main|init begin|storage ready|window created|renderer ready|theme ready|init end|warm-up frame|first frame shown"
report() { # $1 = label, rest = trace files
  local label=$1; shift
  awk -F'\t' -v marks="$marks" -v label="$label" '
    BEGIN { n = split(marks, order, "|") }
    $1 == "mark" { t[$5] = t[$5] " " $2 }
    END {
      for (i = 1; i <= n; i++) {
        c = split(t[order[i]], v, " "); if (c == 0) continue
        for (a = 1; a <= c; a++) for (b = a + 1; b <= c; b++) if (v[b] + 0 < v[a] + 0) { x = v[a]; v[a] = v[b]; v[b] = x }
        printf "%s: %-18s median %7.1f ms (%d starts, %.1f to %.1f)\n", label, order[i], v[int((c + 1) / 2)], c, v[1], v[c]
      }
    }' "$@"
}

first=()
for i in $(seq "$runs"); do
  mkdir -p "$base/fresh$i"
  start_once "$base/fresh$i" "$base/fresh$i.trace"
  first+=("$base/fresh$i.trace")
done
report "first run" "${first[@]}"

later=()
for i in $(seq "$runs"); do
  start_once "$base/fresh1" "$base/later$i.trace"
  later+=("$base/later$i.trace")
done
report "later start" "${later[@]}"
