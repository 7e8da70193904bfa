# A history of 50,000 changes (a daily scheduled clean of ten places for a
# dozen years): reading it, against jq reading and writing the same lines
# back (best of five each, the file from the cache); then the History window
# opening on it (goal 0.5 s) and the longest a change of the kind shown holds
# the GUI thread (goal 50 ms), the median of three runs each.
. "$(dirname "$0")/common.inc"
set -euo pipefail
bin="$QUORLIN_BENCH_BIN/bench_history-window"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TEMP="$work"  # the program's log file goes there

"$bin" make "$work/home" 50000
file="$work/home/.quorlin_optimizer/history.jsonl"
entries=$("$bin" read "$work/home" 1)
[ "$entries" = "50000" ] || { echo "bench history-read: read $entries entries instead of 50000"; exit 1; }

elapsed() { local t0; t0=$(now_s); "$@" >/dev/null; awk -v a="$t0" -v b="$(now_s)" 'BEGIN { print b - a }'; }
best() { sort -g | head -n 1; }
ours=$(for i in 1 2 3 4 5; do elapsed "$bin" read "$work/home" 1; done | best)
base=$(for i in 1 2 3 4 5; do elapsed jq -c . "$file"; done | best)
bench_line history-read "$ours" "jq -c ." "$base"

opened=() refilled=()
for round in 1 2 3; do
    out=$("$bin" window "$work/home" 2>/dev/null)
    opened+=("$(sed -n 1p <<<"$out")")
    refilled+=("$(sed -n 2p <<<"$out")")
done
bench_line history-window "$(printf '%s\n' "${opened[@]}" | sort -g | sed -n 2p)" goal 0.5000
bench_line history-window-filter "$(printf '%s\n' "${refilled[@]}" | sort -g | sed -n 2p)" goal 0.0500
