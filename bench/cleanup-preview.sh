# The preview of a cleanup card over 200,000 files in 2,000 folders, against
# du -sb of the same tree in the same run. The tree is the one the cleanup-walk
# benchmark lays out; it is read once first so both find it in the cache; then
# five rounds, the order alternating, the best time of each kept.
. "$(dirname "$0")/common.inc"
set -euo pipefail
bin="$QUORLIN_BENCH_BIN/bench_cleanup-preview"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TEMP="$work"  # the program's log file goes there

"$QUORLIN_BENCH_BIN/bench_cleanup-walk" make "$work/machine" 2000 100
tree="$work/machine/C/Users/User/AppData/Local/Temp"
du -sb "$tree" >/dev/null
"$bin" preview "$work/machine" >/dev/null

elapsed() { local t0; t0=$(now_s); "$@" >/dev/null; awk -v a="$t0" -v b="$(now_s)" 'BEGIN { print b - a }'; }
best() { sort -g | head -n 1; }
ours_times=()
base_times=()
for round in 1 2 3 4 5; do
    if [ $((round % 2)) -eq 1 ]; then
        ours_times+=("$(elapsed "$bin" preview "$work/machine")")
        base_times+=("$(elapsed du -sb "$tree")")
    else
        base_times+=("$(elapsed du -sb "$tree")")
        ours_times+=("$(elapsed "$bin" preview "$work/machine")")
    fi
done
ours=$(printf '%s\n' "${ours_times[@]}" | best)
base=$(printf '%s\n' "${base_times[@]}" | best)
bench_line cleanup-preview "$ours" "du -sb" "$base"
