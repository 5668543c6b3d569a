#!/usr/bin/env bash
# The cost of an idle window: starts the release program on a fresh root (resource telemetry on,
# as by default), lets start-up settle, then reads the process's CPU ticks over 20 idle seconds
# and prints them as a share of one core. Runs under its own Xvfb when no display is set.
# With a page's id as argument (equalizer, system_eq, measurements, input_corr) the window opens
# on that page, as it does when the user left it there; without one, on the first page.
set -euo pipefail
program=${ZEMB_PROGRAM:-$(dirname "$0")/../src/app/Zembroline}
page=${1:-}
settle=${ZEMB_IDLE_SETTLE:-8}
span=${ZEMB_IDLE_SECONDS:-20}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$0" "$@"
fi

base=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$base"' EXIT
if [ -n "$page" ]; then
  mkdir -p "$base/docs/Zembroline/Settings"
  printf '{"lastTab": "%s"}\n' "$page" >"$base/docs/Zembroline/Settings/app_settings.json"
fi
ZEMB_PLATFORM_ROOT=$base/root ZEMBROLINE_DOCUMENTS_DIRECTORY=$base/docs \
  ZEMBROLINE_LOCAL_DATA_DIRECTORY=$base/local "$program" >/dev/null 2>&1 &
pid=$!
sleep "$settle"
kill -0 "$pid" || { echo "idle_cpu: the program ended during start-up" >&2; exit 1; }

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks "$pid")
sleep "$span"
after=$(ticks "$pid")
awk -v t=$((after - before)) -v hz="$hz" -v s="$span" \
  -v page="${page:-first page}" \
  'BEGIN { printf "idle window (%s): %.2f %% of one core over %d s (%d ticks)\n", page, 100 * t / hz / s, s, t }'
