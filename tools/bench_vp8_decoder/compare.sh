#!/bin/sh
# compare.sh [BUILD_DIR]: VP8 decoding speed of this library against an
# independent decoder, run by hand (never in CI).
#
# Makes the test streams once (kept in BUILD_DIR/tools/bench_vp8_decoder/
# compare-streams): the library's encoder on a pan and zoom over a
# photograph (skimage's astronaut and coffee pictures through pngtopnm when
# python3-skimage and netpbm are installed, else the pan over generated
# texture) at 1280x720 and 1920x1080, low and high bitrates (the high
# 1920x1080 one also with its tokens in 4 and in 8 partitions), and the
# randomised stream generator's streams at both sizes. Each stream is then
# decoded whole by bench_vp8_decoder (one process per run, as the anchor
# runs) and by the anchor, in turn, RUNS times (default 7) on one thread and
# on four; a run's time is the wall time of the whole process. The ratio
# of a stream is the median over the pairs of our time over the anchor's
# (above 1: we are slower).
#
# The anchor is $QEL_REFERENCE_DECODER, else ffmpeg on PATH, run as
# "ffmpeg -threads N -i FILE -f null -". Where that fails (a build without
# the encoder -f null needs, or a generator stream whose pictures change
# properties midway) the ffprobe next to it decodes the stream instead
# ("ffprobe -threads N -show_entries frame=pts FILE"), which decodes every
# frame just the same; the table says which ran.
#
# Settings: RUNS=N pairs per stream and thread count; CPUS1=LIST and
# CPUS4=LIST pin the one- and four-thread runs with taskset (e.g. CPUS1=3
# CPUS4=4-7), which steadies the figures on a busy machine.
set -eu

build=${1:-build}
bench=$build/tools/bench_vp8_decoder/bench_vp8_decoder
streamgen=$build/tools/vp8_streamgen/qel_vp8_streamgen
runs=${RUNS:-7}
for program in "$bench" "$streamgen"; do
  if [ ! -x "$program" ]; then
    echo "compare.sh: $program is missing; build first (make build)" >&2
    exit 1
  fi
done

. "$(dirname "$0")/../bench_common/decoder_compare.sh"
find_anchor compare.sh

dir=$build/tools/bench_vp8_decoder/compare-streams
mkdir -p "$dir"

# The photographs, as binary PPM.
photo_720="" photo_1080=""
data=""
for python in python3 /usr/bin/python3; do
  [ -n "$data" ] || data=$("$python" -c 'import os, skimage; print(os.path.join(os.path.dirname(skimage.__file__), "data"))' 2>/dev/null || true)
done
if [ -n "$data" ] && command -v pngtopnm >/dev/null 2>&1; then
  for name in coffee astronaut; do
    if [ ! -s "$dir/$name.ppm" ] && [ -f "$data/$name.png" ]; then
      pngtopnm "$data/$name.png" > "$dir/$name.ppm" 2>/dev/null || rm -f "$dir/$name.ppm"
    fi
  done
  [ -s "$dir/coffee.ppm" ] && photo_720=$dir/coffee.ppm
  [ -s "$dir/astronaut.ppm" ] && photo_1080=$dir/astronaut.ppm
fi

# make NAME SIZE KBPS PHOTO [PARTITIONS]: our encoder's stream, 240 frames
# at 30 frames/s, its tokens in PARTITIONS partitions (default 1).
make_stream() {
  if [ ! -s "$dir/$1.ivf" ]; then
    echo "making $1.ivf" >&2
    if [ -n "$4" ]; then
      "$bench" --make "$dir/$1.ivf" --size "$2" --kbps "$3" --frames 240 --photo "$4" \
        --partitions "${5:-1}" 2>/dev/null
    else
      "$bench" --make "$dir/$1.ivf" --size "$2" --kbps "$3" --frames 240 \
        --partitions "${5:-1}" 2>/dev/null
    fi
  fi
}
content=photo
[ -n "$photo_720" ] && [ -n "$photo_1080" ] || content=texture
make_stream "${content}_1280x720_200k" 1280x720 200 "$photo_720"
make_stream "${content}_1280x720_2500k" 1280x720 2500 "$photo_720"
make_stream "${content}_1920x1080_400k" 1920x1080 400 "$photo_1080"
make_stream "${content}_1920x1080_5800k" 1920x1080 5800 "$photo_1080"
# Streams for players on several threads usually split their tokens: rows
# of different partitions are read at the same time.
make_stream "${content}_1920x1080_5800k_4partitions" 1920x1080 5800 "$photo_1080" 4
make_stream "${content}_1920x1080_5800k_8partitions" 1920x1080 5800 "$photo_1080" 8
# Generator streams: every coding tool, random content (high bitrates).
for stream in 2:1280:720 12:1920:1080; do
  seed=${stream%%:*} size=${stream#*:}
  w=${size%%:*} h=${size#*:}
  name=generated_${w}x${h}_seed$seed
  [ -s "$dir/$name.ivf" ] || "$streamgen" --seed "$seed" --frames 30 --width "$w" --height "$h" -o "$dir/$name.ivf"
done

run_ours() { pinned "$1" "$bench" --in "$2" --runs 1 --threads "$1" >/dev/null; }

echo "VP8 decoding: our time over the anchor's (above 1: we are slower), median of $runs paired runs"
echo
echo "| stream | kbit/s | anchor runs | 1 thread | ours s | anchor s | 4 threads | ours s | anchor s |"
echo "|---|---|---|---|---|---|---|---|---|"
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
for f in "$dir"/*.ivf; do
  compare_row "$f"
  [ -n "$r1" ] || continue
  case $name in
    *1280x720*) size=1280x720 ;;
    *) size=1920x1080 ;;
  esac
  echo "$size $r1 $r4" >> "$summary"
done
echo
echo "| job | ratio |"
echo "|---|---|"
awk '
  function span(lo, hi) { return lo == hi ? sprintf("%.2f", lo) : sprintf("%.2f-%.2f", lo, hi) }
  { n[$1]++; if (!($1 in lo1) || $2 < lo1[$1]) lo1[$1] = $2; if ($2 > hi1[$1]) hi1[$1] = $2
    if (!(1 in lo4) || $3 < lo4[1]) lo4[1] = $3; if ($3 > hi4[1]) hi4[1] = $3 }
  END {
    if ("1280x720" in n) printf "| VP8 decoding, 1280x720, one thread | %s |\n", span(lo1["1280x720"], hi1["1280x720"])
    if ("1920x1080" in n) printf "| VP8 decoding, 1920x1080, one thread | %s |\n", span(lo1["1920x1080"], hi1["1920x1080"])
    printf "| the same with 4 threads each | %s |\n", span(lo4[1], hi4[1])
  }' "$summary"
