#!/usr/bin/env bash
# One phrase from the command line, process start to exit, against an empty
# C program and the C yardstick (bench/yardstick/), all run in turn by
# bench/spawn_time.c: the small grammar, the wide one (10,000 rules), and
# --version and --help. Then the peak memory of one phrase (GNU time).
#
#     bench/cli_startup.sh [RUNS] [BUILD_DIR]      default 500 runs, build
#
# Needs a C compiler; bench/yardstick.sh must have run once for the wide
# grammar and the yardstick.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-500}
build=${2:-build}
cli=$PWD/$build/cli/gabblewit-cli
work=$PWD/$build/yardstick
[ -x "$cli" ] || { echo "no $cli: build it first (cmake --build $build)" >&2; exit 1; }
[ -x "$work/expand-small" ] || { echo "run bench/yardstick.sh first" >&2; exit 1; }
${CC:-cc} -O2 bench/spawn_time.c -o "$work/spawn_time"
echo 'int main(void) { return 0; }' >"$work/empty.c"
${CC:-cc} -O2 "$work/empty.c" -o "$work/empty"
small=$PWD/bench/data/ten_rules.phr
"$work/spawn_time" "$runs" "$work/empty" "$cli -s 1 $small" "$work/expand-small -n 1 -s 1" \
    "$cli -s 1 $work/wide_rules.phr" "$cli --version" "$cli --help"
if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "peak memory of one phrase (small grammar): %M KB" "$cli" -s 1 "$small" >/dev/null
fi
