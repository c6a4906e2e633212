#!/usr/bin/env bash
# gabblewit-cli against the yardstick, a C expander specialised to the
# grammar (bench/yardstick/), on the two benchmark grammars: the small one
# (bench/data/ten_rules.phr) and the wide one (10,000 rules, made by
# bench/make_wide_grammar.py). Both write to /dev/null; first their output
# is checked to be the same bytes, then they run in turn, A B A B, and the
# medians of phrases/s and their ratio are printed.
#
#     bench/yardstick.sh [COUNT] [RUNS] [BUILD_DIR]    default 5000000 phrases, 5 runs, build
#
# Needs python3 and a C compiler. The machine's other load shows in the
# spread: quote the ratio, which is taken run by run.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-5000000}
runs=${2:-5}
build=${3:-build}
cli=$build/cli/gabblewit-cli
[ -x "$cli" ] || { echo "no $cli: build it first (cmake --build $build)" >&2; exit 1; }
work=$build/yardstick
mkdir -p "$work"

python3 bench/make_wide_grammar.py >"$work/wide_rules.phr"
grammars=("small bench/data/ten_rules.phr" "wide $work/wide_rules.phr")
for g in "${grammars[@]}"; do
    set -- $g
    python3 bench/yardstick/compile_tables.py "$2" >"$work/$1.h"
    ${CC:-cc} -O2 -std=c11 -DGW_TABLES="\"$1.h\"" -I"$work" bench/yardstick/expand.c -o "$work/expand-$1"
    if ! cmp -s <("$cli" -n 1000000 -s 1 "$2") <("$work/expand-$1" -n 1000000 -s 1); then
        echo "$1: the yardstick's output differs from gabblewit-cli's" >&2
        exit 1
    fi
done

# seconds COMMAND...: wall time of one run, output to /dev/null.
seconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", e - s }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf "%-6s %14s %14s %8s   (%d phrases, %d runs each, medians)\n" grammar "gabblewit-cli/s" "C/s" ratio "$count" "$runs"
for g in "${grammars[@]}"; do
    set -- $g
    : >"$work/times"
    for _ in $(seq "$runs"); do
        a=$(seconds "$cli" -n "$count" -s 1 "$2")
        b=$(seconds "$work/expand-$1" -n "$count" -s 1)
        echo "$a $b" >>"$work/times"
    done
    ta=$(awk '{ print $1 }' "$work/times" | median)
    tb=$(awk '{ print $2 }' "$work/times" | median)
    ratio=$(awk '{ print $2 / $1 }' "$work/times" | median)
    awk -v g="$1" -v n="$count" -v a="$ta" -v b="$tb" -v r="$ratio" \
        'BEGIN { printf "%-6s %14.0f %14.0f %8.3f\n", g, n / a, n / b, r }'
done
