#!/usr/bin/env bash
# Start-up benchmark of the window program under Xvfb: the time from process
# start to the first phrase on screen, and the peak memory (VmHWM) by then.
# Goal on our build machine: under 300 ms and under 60 MB.
#
#     bench/startup.sh [runs]        default 20 counted runs, after one warm-up
#     GW_PROBE_SCREENSHOT=shot.png bench/startup.sh 1
#                                    saves a picture of the window instead
#
# The program runs unchanged, without arguments, in the folder that holds
# startup.phr; first_paint_probe.cpp is preloaded into it to see the first
# paint of the phrase box. Process start is taken in this shell just before
# the program is started, so fork and exec count.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DGW_BUILD_BENCH=ON \
      -DGW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target gabblewit gw_first_paint_probe >/dev/null
program=$PWD/$build/app/gabblewit
probe=$PWD/$build/bench/libgw_first_paint_probe.so

tmp=$(mktemp -d)
chmod 700 "$tmp"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
[ -s "$tmp/display" ] || { echo "Xvfb did not start:" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$tmp/display")" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$tmp

if [ -n "${GW_PROBE_SCREENSHOT:-}" ]; then
    GW_PROBE_SCREENSHOT=$(realpath -m "$GW_PROBE_SCREENSHOT") LD_PRELOAD=$probe "$program"
    exit
fi

# One run: prints "<milliseconds to first phrase> <peak kB>".
run_once() {
    local start line
    start=${EPOCHREALTIME/[.,]/}
    line=$(LD_PRELOAD=$probe timeout 10 "$program")
    set -- $line  # first-phrase-us N peak-rss-kb K
    [ "${1:-}" = first-phrase-us ] || { echo "no first phrase seen: '$line'" >&2; exit 1; }
    awk -v t="$2" -v s="$start" -v k="$4" 'BEGIN { printf "%.1f %d\n", (t - s) / 1000, k }'
}

run_once >/dev/null  # warm-up: file cache, font cache
for _ in $(seq "$runs"); do run_once; done | sort -n | awk -v runs="$runs" '
    { ms[NR] = $1; if ($2 > kb) kb = $2 }
    END {
        median = (NR % 2) ? ms[(NR + 1) / 2] : (ms[NR / 2] + ms[NR / 2 + 1]) / 2
        printf "start-up to first phrase, %d runs: median %.1f ms, min %.1f ms, max %.1f ms (goal < 300 ms)\n",
               runs, median, ms[1], ms[NR]
        printf "peak memory: %.1f MB (goal < 60 MB)\n", kb / 1024
    }'
