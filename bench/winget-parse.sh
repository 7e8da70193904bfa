# Reading a 10,000-row winget listing, against wc -l of the same text: the
# best of five runs of each, the file read from the cache.
. "$(dirname "$0")/common.inc"
set -euo pipefail
bin="$QUORLIN_BENCH_BIN/bench_winget-parse"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TEMP="$work"

"$bin" make "$work/listing.txt" 10000
rows=$("$bin" parse "$work/listing.txt" 1)
[ "$rows" = "10000" ] || { echo "bench winget-parse: read $rows rows instead of 10000"; exit 1; }

elapsed() { local t0; t0=$(now_s); "$@" >/dev/null; awk -v a="$t0" -v b="$(now_s)" 'BEGIN { print b - a }'; }
best() { sort -g | head -n 1; }
ours=$(for i in 1 2 3 4 5; do elapsed "$bin" parse "$work/listing.txt" 1; done | best)
base=$(for i in 1 2 3 4 5; do elapsed wc -l "$work/listing.txt"; done | best)
bench_line winget-parse "$ours" "wc -l" "$base"
