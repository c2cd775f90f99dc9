# Shared by the sweep scripts (sourced, not run): compares generated streams
# with the independent decoder through qel_conformance and reports.

# start_sweep LABEL BUILD_DIR GENERATOR
#   Sets generator (BUILD_DIR/GENERATOR) and runner (the build's
#   qel_conformance), ending the script with status 2 when either is
#   missing, and dir, a fresh directory removed when the script ends.
start_sweep() {
  generator=$2/$3
  runner=$2/tools/conformance/qel_conformance
  for program in "$generator" "$runner"; do
    [ -x "$program" ] || { echo "$1: $program is missing (build first)" >&2; exit 2; }
  done
  dir=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  trap 'rm -rf "$dir"' EXIT
}

# compare_sweep DIR RUNNER GENERATOR LABEL JOBS
#   DIR/streams lists one stream a line: FILE<TAB>TAGS<TAB>OPTIONS, where
#   TAGS are the categories (separated by spaces) the stream is counted
#   under and OPTIONS the generator options that make it. Batches of 100
#   files run JOBS at a time. Prints each stream that differs or fails with
#   the command that makes it, the counts of every category in the order of
#   their names, then a total line "LABEL: N streams: M match, D differ,
#   F failed". Returns 0 when every stream matched. THREADS=N in the
#   environment has libqel6 decode on N threads (default 1).
compare_sweep() {
  sweep_dir=$1 sweep_runner=$2 sweep_generator=$3 sweep_label=$4 sweep_jobs=$5
  cut -f1 "$sweep_dir/streams" | split -l 100 - "$sweep_dir/batch."
  # shellcheck disable=SC2016 # expanded by the inner shell
  ls "$sweep_dir"/batch.?? | xargs -P "$sweep_jobs" -I{} \
    sh -c '"$0" --threads "$2" $(cat "$1") >"$1.report" 2>&1 || true' "$sweep_runner" {} \
    "${THREADS:-1}"

  grep -h '^qel_conformance:' "$sweep_dir"/batch.*.report | sort -u >&2
  # One outcome a file; a file the runner never reported on (it stopped
  # early) counts as failed.
  cat "$sweep_dir"/batch.*.report | awk '
    / pictures match$/ { sub(/:$/, "", $1); print $1 "\tmatch"; next }
    /: DIFFERS/ { sub(/:$/, "", $1); print $1 "\tdiffer"; next }
    /: FAILED/ { sub(/:$/, "", $1); print $1 "\tfailed" }' >"$sweep_dir/outcomes"
  cat "$sweep_dir"/batch.*.report | grep -E ': (DIFFERS|FAILED)' | while read -r file rest; do
    file=${file%:}
    echo "$rest"
    echo "  $sweep_generator $(awk -F'\t' -v f="$file" '$1 == f { print $3 }' "$sweep_dir/streams")"
  done
  sweep_status=0
  awk -F'\t' -v label="$sweep_label" '
    FNR == NR { outcome[$1] = $2; next }
    {
      o = ($1 in outcome) ? outcome[$1] : "failed"
      total[o]++; n++
      k = split($2, tags, " ")
      for (i = 1; i <= k; i++) {
        t = tags[i]
        if (!(t in count)) order[++m] = t
        count[t]++; by[t, o]++
      }
    }
    END {
      for (i = 1; i <= m; i++) {
        t = order[i]
        printf "  %-22s %5d streams: %d match, %d differ, %d failed\n", t, count[t], by[t, "match"],
               by[t, "differ"], by[t, "failed"]
      }
      printf "%s: %d streams: %d match, %d differ, %d failed\n", label, n, total["match"],
             total["differ"], total["failed"]
      exit (n > 0 && total["match"] == n) ? 0 : 1
    }' "$sweep_dir/outcomes" "$sweep_dir/streams" >"$sweep_dir/summary" || sweep_status=$?
  grep -v "^$sweep_label:" "$sweep_dir/summary" | sort
  grep "^$sweep_label:" "$sweep_dir/summary"
  return "$sweep_status"
}
