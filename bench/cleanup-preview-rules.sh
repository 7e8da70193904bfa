# The preview of a cleanup card over 200,000 files in 2,000 folders with 100
# exclusions and a 24-hour age limit, against the same preview without them in
# the same run (goal: within 1.1 times). Five rounds, the order alternating,
# the best time of each kept.
. "$(dirname "$0")/common.inc"
set -euo pipefail
bin="$QUORLIN_BENCH_BIN/bench_cleanup-preview"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TEMP="$work"
"$QUORLIN_BENCH_BIN/bench_cleanup-walk" make "$work/machine" 2000 100
"$bin" preview "$work/machine" >/dev/null
elapsed() { local t0; t0=$(now_s); "$bin" "$1" "$work/machine" >/dev/null; awk -v a="$t0" -v b="$(now_s)" 'BEGIN { print b - a }'; }
ours_times=(); base_times=()
for round in 1 2 3 4 5; do
    if [ $((round % 2)) -eq 1 ]; then
        ours_times+=("$(elapsed preview-rules)"); base_times+=("$(elapsed preview)")
    else
        base_times+=("$(elapsed preview)"); ours_times+=("$(elapsed preview-rules)")
    fi
done
ours=$(printf '%s\n' "${ours_times[@]}" | sort -g | head -n 1)
base=$(printf '%s\n' "${base_times[@]}" | sort -g | head -n 1)
bench_line cleanup-preview-rules "$ours" "cleanup-preview" "$base"
