# The main window with 5,000 program updates: the longest the GUI thread goes
# without handling events from pressing Scan until the list is shown (goal
# 50 ms), and the time from the scan's end to the first paint of the SOFTWARE
# list (goal 1 s). There is no baseline program: the goals stand in its place,
# so the ratios say how much of each goal is used. Median of three runs.
. "$(dirname "$0")/common.inc"
set -euo pipefail
bin="$QUORLIN_BENCH_BIN/bench_gui-stall"
work=$(mktemp -d)
trap 'status=$?; [ $status -eq 0 ] || cat "$work/notes" >&2 2>/dev/null; rm -rf "$work"' EXIT
export TEMP="$work"  # the program's log file goes there

"$QUORLIN_BENCH_BIN/bench_cleanup-walk" make "$work/machine" 20 5
stalls=() shown=()
for round in 1 2 3; do
    out=$("$bin" programs "$work/machine" 5000 2>>"$work/notes")
    stalls+=("$(sed -n 1p <<<"$out")")
    shown+=("$(sed -n 2p <<<"$out")")
    # Each round starts from the same listing.
    rm -rf "$work/machine"
    "$QUORLIN_BENCH_BIN/bench_cleanup-walk" make "$work/machine" 20 5
done
bench_line gui-list "$(printf '%s\n' "${stalls[@]}" | sort -g | sed -n 2p)" goal 0.0500
bench_line gui-list-shown "$(printf '%s\n' "${shown[@]}" | sort -g | sed -n 2p)" goal 1.0000
