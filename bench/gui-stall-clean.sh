# The longest the main window's GUI thread goes without handling events while
# it cleans, every CLEANUP item ticked, a machine whose User Temp holds 200,000
# files in 2,000 folders (no backup first: backup_before_clean is off). There
# is no baseline program: the goal (50 ms) stands in its place, so the ratio
# says how much of the goal is used. Median of three runs, each on a fresh
# tree, made in memory (/dev/shm) when there is one and TMPDIR does not say
# otherwise.
. "$(dirname "$0")/common.inc"
set -euo pipefail
bin="$QUORLIN_BENCH_BIN/bench_gui-stall"
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    work=$(mktemp -d -p /dev/shm)
else
    work=$(mktemp -d)
fi
# The program's notes (where the longest gap fell, how much of it the GUI
# thread worked or waited for a processor) are shown only when a run fails.
trap 'status=$?; [ $status -eq 0 ] || cat "$work/notes" >&2 2>/dev/null; rm -rf "$work"' EXIT
export TEMP="$work"  # the program's log file goes there

stalls=()
for round in 1 2 3; do
    rm -rf "$work/machine"
    "$QUORLIN_BENCH_BIN/bench_cleanup-walk" make "$work/machine" 2000 100
    stalls+=("$("$bin" clean "$work/machine" 2>>"$work/notes")")
done
ours=$(printf '%s\n' "${stalls[@]}" | sort -g | sed -n 2p)
bench_line gui-stall-clean "$ours" goal 0.0500
