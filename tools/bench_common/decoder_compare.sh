# Shared by the decoders' compare.sh scripts (sourced, not run): finding the
# independent decoder, how it decodes a stream to nothing, pinning, and the
# paired timing of our bench against it. The sourcing script defines
# run_ours THREADS FILE, which decodes FILE once with our decoder.

# find_anchor NAME: sets anchor to $QEL_REFERENCE_DECODER, else ffmpeg on
# PATH, and probe to the ffprobe next to it; exits when there is none.
find_anchor() {
  anchor=${QEL_REFERENCE_DECODER:-}
  if [ -z "$anchor" ]; then anchor=$(command -v ffmpeg || true); fi
  if [ -z "$anchor" ] || [ ! -x "$anchor" ]; then
    echo "$1: no independent decoder found: set QEL_REFERENCE_DECODER or put ffmpeg on PATH" >&2
    exit 1
  fi
  probe=$(dirname "$anchor")/ffprobe
}

# How the anchor decodes a stream to nothing: "null" (ffmpeg -f null) where
# it can, "probe" (ffprobe) where it cannot (a build without the encoder -f
# null needs, or a stream whose pictures change properties midway, which
# ffmpeg's filters refuse, sometimes only when it runs several threads); the
# one mode serves both thread counts.
anchor_mode_for() {
  if "$anchor" -v error -nostdin -threads 1 -i "$1" -f null - >/dev/null 2>&1 &&
    "$anchor" -v error -nostdin -threads 4 -i "$1" -f null - >/dev/null 2>&1; then
    echo null
  elif [ -x "$probe" ] && "$probe" -v error -threads 1 -show_entries frame=pts -of csv=p=0 "$1" >/dev/null 2>&1 &&
    "$probe" -v error -threads 4 -show_entries frame=pts -of csv=p=0 "$1" >/dev/null 2>&1; then
    echo probe
  else
    echo none
  fi
}

now() { date +%s%N; }

# pinned THREADS COMMAND...: the command under taskset when asked for
# (CPUS1 for one thread, CPUS4 for more).
pinned() {
  threads=$1
  shift
  cpus=""
  if [ "$threads" = 1 ]; then cpus=${CPUS1:-}; else cpus=${CPUS4:-}; fi
  if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi
}

run_anchor() {
  if [ "$anchor_mode" = null ]; then
    pinned "$1" "$anchor" -v error -nostdin -threads "$1" -i "$2" -f null - >/dev/null
  else
    pinned "$1" "$probe" -v error -threads "$1" -show_entries frame=pts -of csv=p=0 "$2" >/dev/null
  fi
}

# measure THREADS FILE: prints "ratio ours_seconds anchor_seconds" (medians
# over $runs pairs, each run the wall time of the whole process).
measure() {
  run_ours "$1" "$2"
  run_anchor "$1" "$2"  # warm-up, not counted
  pairs=""
  i=0
  while [ $i -lt "$runs" ]; do
    t0=$(now)
    run_ours "$1" "$2"
    t1=$(now)
    run_anchor "$1" "$2"
    t2=$(now)
    pairs="$pairs$((t1 - t0)) $((t2 - t1))
"
    i=$((i + 1))
  done
  printf '%s' "$pairs" | awk '
    { ours[NR] = $1; theirs[NR] = $2; ratio[NR] = $1 / $2 }
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END { printf "%.3f %.3f %.3f\n", median(ratio, NR), median(ours, NR) / 1e9, median(theirs, NR) / 1e9 }'
}

# kbps FILE: bitrate at 30 frames/s from the IVF file's size and frame count.
kbps() {
  frames=$(od -An -tu4 -j24 -N4 "$1" | tr -d ' ')
  bytes=$(wc -c < "$1")
  echo $(( (bytes - 32 - 12 * frames) * 8 * 30 / frames / 1000 ))
}

# compare_row FILE: the table row of one stream (name, bitrate, how the
# anchor ran, then ratio and both times on one thread and on four); sets
# r1 and r4 to the two ratios, empty when the anchor does not decode it.
compare_row() {
  name=$(basename "$1" .ivf)
  rate=$(kbps "$1")
  r1="" r4=""
  anchor_mode=$(anchor_mode_for "$1")
  if [ "$anchor_mode" = none ]; then
    echo "| $name | $rate | (the anchor does not decode it) | | | | | | |"
    return
  fi
  how="ffmpeg -f null"
  [ "$anchor_mode" = probe ] && how="ffprobe"
  set -- "$1" $(measure 1 "$1")
  r1=$2 o1=$3 a1=$4
  set -- "$1" $(measure 4 "$1")
  r4=$2 o4=$3 a4=$4
  echo "| $name | $rate | $how | $r1 | $o1 | $a1 | $r4 | $o4 | $a4 |"
}
