#!/usr/bin/env bash
# Phrases per second of gabblewit-cli writing to a pipe, at the default
# maximum length, for bench/data/ten_rules.phr (ten rules of 5 to 20
# alternatives, phrases of about 90 bytes); then polygen, an unrelated
# grammar generator from Debian, on the same grammar (ten_rules.grm), when
# it is installed.
#
#     bench/cli_throughput.sh [COUNT] [BUILD_DIR]     default 10000000 phrases, build
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-10000000}
build=${2:-build}
cli=$build/cli/gabblewit-cli
[ -x "$cli" ] || { echo "no $cli: build it first (cmake --build $build)" >&2; exit 1; }

# measure LABEL COUNT COMMAND...: COMMAND | wc -c, timed.
measure() {
    local label=$1 n=$2
    shift 2
    local start end bytes
    start=$(date +%s.%N)
    bytes=$("$@" | wc -c)
    end=$(date +%s.%N)
    awk -v l="$label" -v n="$n" -v b="$bytes" -v s="$start" -v e="$end" 'BEGIN {
        t = e - s
        printf "%-14s %10d phrases %11d bytes %7.2f s %11.0f phrases/s %7.1f MB/s\n", l, n, b, t, n / t, b / t / 1e6
    }'
}

measure gabblewit-cli "$count" "$cli" -n "$count" -s 1 bench/data/ten_rules.phr
polygen=$(command -v polygen || echo /usr/games/polygen)
if [ -x "$polygen" ]; then
    n=$((count / 100 > 0 ? count / 100 : 1))
    # polygen leaves a compiled grammar beside its source: give it a copy.
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cp bench/data/ten_rules.grm "$work/"
    measure polygen "$n" "$polygen" -X "$n" -seed 1 "$work/ten_rules.grm"
else
    echo "polygen: not installed (apt-get install polygen)"
fi
