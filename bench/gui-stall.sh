# The longest the main window's GUI thread goes without handling events while
# it scans a machine whose User Temp holds 200,000 files in 2,000 folders.
# There is no baseline program: the goal (50 ms) stands in its place, so the
# ratio says how much of the goal is used. Median of three runs.
. "$(dirname "$0")/common.inc"
set -euo pipefail
bin="$QUORLIN_BENCH_BIN/bench_gui-stall"
work=$(mktemp -d)
# The program's notes (where the longest gap fell, how much of it the GUI
# thread worked or waited for a processor) are shown only when a run fails.
trap 'status=$?; [ $status -eq 0 ] || cat "$work/notes" >&2 2>/dev/null; rm -rf "$work"' EXIT
export TEMP="$work"  # the program's log file goes there

"$QUORLIN_BENCH_BIN/bench_cleanup-walk" make "$work/machine" 2000 100
"$QUORLIN_BENCH_BIN/bench_cleanup-walk" scan "$work/machine" >/dev/null  # the tree in the cache
stalls=()
for round in 1 2 3; do stalls+=("$("$bin" scan "$work/machine" 2>>"$work/notes")"); done
ours=$(printf '%s\n' "${stalls[@]}" | sort -g | sed -n 2p)
bench_line gui-stall "$ours" goal 0.0500
