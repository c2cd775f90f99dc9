#!/bin/sh
# The `make demo` job: generate a short clip, run every program of the
# suite that is built on it, measure the results and print a summary.
#
#   sh tools/demo.sh <build dir>
#
# Each step runs only when its program has been built, and says so when it
# is skipped, so the demo works at every stage of the tree. A program that
# exists but fails makes the demo exit with status 1.
set -u

build=${1:-}
if [ -z "$build" ] || [ ! -d "$build" ]; then
  echo "usage: sh tools/demo.sh <build dir>  (an existing build directory)" >&2
  exit 1
fi

clipgen=$build/tools/clipgen/qel_clipgen
likeness=$build/quality/frame_likeness
compressor=$build/encoders/plain_compressor
double_sweep=$build/encoders/double_sweep_compressor
unpacker=$build/decoders/plain_unpacker

work=$build/demo
width=352
height=288
frames=30
size=${width}x$height

failed=0
summary=$work/summary.txt
table=$work/table.txt

rm -rf "$work"
mkdir -p "$work" || exit 1
: >"$summary"
: >"$table"

# built NAME PATH: true when the program exists; otherwise says it is skipped.
built() {
  if [ -x "$2" ]; then
    return 0
  fi
  echo "-- skipped: $1 not built yet ($2)"
  grep -qx "$1: not built yet" "$summary" || echo "$1: not built yet" >>"$summary"
  return 1
}

# run DESCRIPTION COMMAND...: shows what is run, runs it with its output in
# $work/step.out and $work/step.err, and on failure shows them and marks
# the demo failed.
run() {
  description=$1
  shift
  echo "-- $description"
  echo "   $*"
  "$@" >"$work/step.out" 2>"$work/step.err"
  code=$?
  if [ "$code" -eq 0 ]; then
    return 0
  fi
  # A codec the library does not have yet is a step to skip, not a failure.
  if grep -q "is not built yet" "$work/step.out"; then
    reason=$(sed -n 's/^ *\(the .* is not built yet\)$/\1/p' "$work/step.out" | head -n 1)
    echo "   skipped: ${reason:-the codec is not built yet}"
    echo "$description: skipped (${reason:-the codec is not built yet})" >>"$summary"
    return 1
  fi
  echo "   FAILED with exit status $code"
  sed 's/^/   | /' "$work/step.out" "$work/step.err"
  echo "$description: FAILED (exit status $code)" >>"$summary"
  failed=1
  return 1
}

# measure LABEL FILE1 FILE2: frame_likeness between two clips, its key
# figures into the summary.
measure() {
  built frame_likeness "$likeness" || return 1
  run "measure $1" "$likeness" "$2" "$3" "$size" || return 1
  figures=$(awk -F': ' '$1 == "SSIM" || $1 == "AvgPSNR" || $1 == "GlbPSNR" || $1 == "Nframes" {
                          printf "%s%s %s", sep, $1, $2; sep = ", " }' "$work/step.out")
  echo "   $figures"
  echo "$1: $figures" >>"$summary"
}

# compare_row NAME KBPS: one row of the side-by-side table, from the
# figures measure just took.
compare_row() {
  awk -F': ' -v name="$1" -v kbps="$2" '$1 == "AvgPSNR" { psnr = $2 } $1 == "SSIM" { ssim = $2 }
    END { printf "  %-18s %9s %9.2f %9.4f\n", name, kbps, psnr, ssim }' "$work/step.out" >>"$table"
}

file_size() {
  wc -c <"$1" | tr -d ' '
}

echo "qel6 demo in $work"

# 1. The clip: a pan with zoom over natural-looking detail, as raw frames
# and as Y4M, and a copy with a little noise to measure against.
if ! built qel_clipgen "$clipgen"; then
  echo "The demo needs the clip generator; build it first (make build)." >&2
  exit 1
fi
# generate DESCRIPTION OUTPUT OPTION...: the demo clip with extra options.
generate() {
  description=$1
  output=$2
  shift 2
  run "$description" "$clipgen" --width "$width" --height "$height" --frames "$frames" \
    --pattern pan --seed 1 "$@" -o "$output"
}
generate "generate $size, $frames frames, raw 4:2:0" "$work/source.yuv" || exit 1
generate "generate the same clip as Y4M" "$work/source.y4m" --format y4m || exit 1
generate "generate the same clip with noise of amplitude 3" "$work/noisy.yuv" --noise 3 || exit 1
echo "clip: $size, $frames frames, $(file_size "$work/source.yuv") bytes raw" >>"$summary"

# 2. The quality tool on known differences: none (raw against Y4M of the
# same frames) and a little noise.
measure "raw against Y4M of the same clip" "$work/source.yuv" "$work/source.y4m"
measure "clip against its noisy copy" "$work/source.yuv" "$work/noisy.yuv"

# 3. Encode with each codec in one pass and in two, decode, and measure
# what came back.
# decode_and_measure NAME IVF: the stream's rate, its pictures decoded and
# measured against the clip, and a row of the side-by-side table.
decode_and_measure() {
  bytes=$(file_size "$2")
  kbps=$(awk -v b="$bytes" -v f="$frames" 'BEGIN { printf "%.1f", b * 8 * 30 / f / 1000 }')
  echo "   $bytes bytes, $kbps kbit/s at 30 frames per second"
  echo "$1: $bytes bytes ($kbps kbit/s)" >>"$summary"
  built plain_unpacker "$unpacker" || return 0
  run "decode the $1 stream" "$unpacker" "$2" "$2.yuv" || return 0
  measure "$1 decoded against the clip" "$work/source.yuv" "$2.yuv" && compare_row "$1" "$kbps"
}
for codec in vp8 vp9; do
  built plain_compressor "$compressor" || break
  run "encode with $codec" "$compressor" "$codec" "$width" "$height" "$work/source.yuv" \
    "$work/$codec.ivf" 0 0 0 && decode_and_measure "$codec" "$work/$codec.ivf"
  built double_sweep_compressor "$double_sweep" || continue
  run "encode with $codec in two passes" "$double_sweep" "$codec" "$width" "$height" \
    "$work/source.yuv" "$work/$codec-2pass.ivf" 0 && decode_and_measure "$codec two passes" "$work/$codec-2pass.ivf"
done

echo
echo "Summary"
sed 's/^/  /' "$summary"
if [ -s "$table" ]; then
  echo
  echo "The codecs side by side (200 kbit/s asked for)"
  printf '  %-18s %9s %9s %9s\n' stream kbit/s AvgPSNR SSIM
  cat "$table"
fi
if [ "$failed" -ne 0 ]; then
  echo "demo: some steps failed (see above)" >&2
  exit 1
fi
exit 0
