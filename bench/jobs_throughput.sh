#!/usr/bin/env bash
# gabblewit-cli -j: phrases/s of -j JOBS against -j 1 to /dev/null, and
# bytes/s of -j JOBS into a pipe read by wc -c against cat of a file of the
# same bytes into the same pipe; the runs in turn, A B A B, medians and the
# ratio run by run. Also the peak memory of -j JOBS (GNU time).
#
#     bench/jobs_throughput.sh [GRAMMAR] [COUNT] [JOBS] [RUNS] [BUILD_DIR]
#         default bench/data/ten_rules.phr, 20000000 phrases, 8 jobs, 5 runs, build
#
# The machine's other load shows in the spread: threads share the cores.
set -euo pipefail
cd "$(dirname "$0")/.."
grammar=${1:-bench/data/ten_rules.phr}
count=${2:-20000000}
jobs=${3:-8}
runs=${4:-5}
build=${5:-build}
cli=$build/cli/gabblewit-cli
[ -x "$cli" ] || { echo "no $cli: build it first (cmake --build $build)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$cli" -n "$count" -s 1 "$grammar" >"$tmp/phrases"
bytes=$(wc -c <"$tmp/phrases")
cmp -s "$tmp/phrases" <("$cli" -n "$count" -s 1 -j "$jobs" "$grammar") ||
    { echo "-j $jobs wrote other bytes than -j 1" >&2; exit 1; }

seconds() {  # seconds SHELL-COMMAND
    local start=$EPOCHREALTIME
    bash -c "$1"
    awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", e - s }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# pair LABEL-A COMMAND-A LABEL-B COMMAND-B: medians of each and of B/A.
pair() {
    : >"$tmp/times"
    for _ in $(seq "$runs"); do
        echo "$(seconds "$2") $(seconds "$4")" >>"$tmp/times"
    done
    awk -v n="$count" -v b="$bytes" -v la="$1" -v lb="$3" \
        -v ta="$(awk '{ print $1 }' "$tmp/times" | median)" \
        -v tb="$(awk '{ print $2 }' "$tmp/times" | median)" \
        -v r="$(awk '{ print $2 / $1 }' "$tmp/times" | median)" 'BEGIN {
        printf "%-34s %7.3f s %12.0f phrases/s %8.1f MB/s\n", la, ta, n / ta, b / ta / 1e6
        printf "%-34s %7.3f s %12.0f phrases/s %8.1f MB/s\n", lb, tb, n / tb, b / tb / 1e6
        printf "%-34s %7.3f\n", "ratio (time B / time A)", r
    }'
}

echo "$grammar: $count phrases, $bytes bytes, $runs runs each in turn"
pair "-j $jobs > /dev/null" "$cli -n $count -s 1 -j $jobs $grammar >/dev/null" \
     "-j 1 > /dev/null" "$cli -n $count -s 1 -j 1 $grammar >/dev/null"
pair "cat file | wc -c" "cat $tmp/phrases | wc -c >/dev/null" \
     "-j $jobs | wc -c" "$cli -n $count -s 1 -j $jobs $grammar | wc -c >/dev/null"
if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "peak memory of -j $jobs: %M KB" "$cli" -n "$count" -s 1 -j "$jobs" "$grammar" >/dev/null
fi
