#!/bin/sh
# compare.sh [BUILD_DIR]: the VP9 encoder's compression and speed next to
# our VP8 encoder and x264, run by hand (never in CI).
#
# x264 is $X264, else x264 on PATH (one built from its source: a packaged
# one pulls in media libraries we do not install); without it its rows are
# left out.
#
# The clip (made once, kept in BUILD_DIR/tools/bench_vp9_encoder/compare-clips):
# the clip generator's pan and zoom over a photograph (skimage's astronaut,
# through pngtopnm, when python3-skimage and netpbm are installed; else the
# pan over generated texture), 640x480, 6 samples a frame, a little noise,
# FRAMES frames (default 150) at 30 frames/s.
#
# First table: every setting at KBPS (default 500) on one thread: the
# bitrate reached, mean luma PSNR and luma SSIM of the decoded pictures
# against the clip (frame_likeness, for every encoder alike: x264's
# reconstruction is its --dump-yuv), and frames per second of encoding
# (process time of our benches; x264's own figure from a run without
# measuring).
#
# Second table: bits at equal quality. VP9 good quality at speed 0 and 2,
# code the clip at RATES (default "300 500 800"), our VP8 good quality and
# x264 --preset medium at ANCHOR_RATES (default "300 500 800 1200 1600",
# so that their PSNR reaches VP9's); for each VP9 point the other
# encoder's bitrate at the same PSNR is interpolated in log bitrate, and
# the table gives the geometric mean of VP9's bitrate over it (below 1:
# VP9 needs fewer bits) and how many VP9 points fell inside the other's
# PSNR range.
set -eu

build=${1:-build}
bench9=$build/tools/bench_vp9_encoder/bench_vp9_encoder
bench8=$build/tools/bench_vp8_encoder/bench_vp8_encoder
clipgen=$build/tools/clipgen/qel_clipgen
unpacker=$build/decoders/plain_unpacker
likeness=$build/quality/frame_likeness
frames=${FRAMES:-150}
kbps=${KBPS:-500}
rates=${RATES:-300 500 800}
anchor_rates=${ANCHOR_RATES:-300 500 800 1200 1600}
size=640x480
for program in "$bench9" "$bench8" "$clipgen" "$unpacker" "$likeness"; do
  if [ ! -x "$program" ]; then
    echo "compare.sh: $program is missing; build first (make build)" >&2
    exit 1
  fi
done
x264=${X264:-}
if [ -z "$x264" ]; then x264=$(command -v x264 || true); fi
if [ -n "$x264" ] && [ ! -x "$x264" ]; then x264=""; fi
[ -n "$x264" ] || echo "compare.sh: x264 not found (set X264 or put it on PATH): its rows are left out" >&2

dir=$build/tools/bench_vp9_encoder/compare-clips
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

data=""
for python in python3 /usr/bin/python3; do
  [ -n "$data" ] || data=$("$python" -c 'import os, skimage; print(os.path.join(os.path.dirname(skimage.__file__), "data"))' 2>/dev/null || true)
done
picture=""
if [ -n "$data" ] && command -v pngtopnm >/dev/null 2>&1 && [ -f "$data/astronaut.png" ]; then
  [ -s "$dir/astronaut.ppm" ] || pngtopnm "$data/astronaut.png" > "$dir/astronaut.ppm" 2>/dev/null || rm -f "$dir/astronaut.ppm"
  [ -s "$dir/astronaut.ppm" ] && picture=$dir/astronaut.ppm
fi
name=texture
[ -n "$picture" ] && name=astronaut
clip=$dir/${name}_${size}_$frames.yuv
if [ ! -s "$clip" ]; then
  if [ -n "$picture" ]; then
    "$clipgen" --pattern photo --image "$picture" --width 640 --height 480 --frames "$frames" \
      --motion 6 --noise 2 -o "$clip"
  else
    "$clipgen" --pattern pan --width 640 --height 480 --frames "$frames" --motion 6 --noise 2 -o "$clip"
  fi
fi

# measure FILE.yuv: "PSNR-Y SSIM-Y" of decoded pictures against the clip.
measure() {
  "$likeness" "$clip" "$1" "$size" 2>/dev/null |
    awk '/^AvgPSNR-Y:/ { p = $2 } /^SSIM-Y:/ { s = $2 } END { printf "%.2f %.4f\n", p, s }'
}

# run SETTING RATE: "kbit/s PSNR-Y SSIM-Y fps" of one setting at one rate.
run() {
  setting=$1 rate=$2
  out=$work/$setting-$rate
  case $setting in
    vp9-good-*|vp9-rt-*)
      speed=${setting##*-}
      deadline=good
      case $setting in vp9-rt-*) deadline=realtime ;; esac
      line=$("$bench9" --input "$clip" --size "$size" --frames "$frames" --kbps "$rate" \
        --deadline "$deadline" --cpu-used "$speed" --threads 1 --out "$out.ivf")
      fps=$(echo "$line" | sed -n 's/.* \([0-9.]*\) frames\/s (process).*/\1/p')
      ;;
    vp8-good-*|vp8-rt-*)
      speed=${setting##*-}
      deadline=good
      case $setting in vp8-rt-*) deadline=realtime speed=-$speed ;; esac
      line=$("$bench8" --input "$clip" --size "$size" --frames "$frames" --kbps "$rate" \
        --deadline "$deadline" --cpu-used "$speed" --threads 1 --out "$out.ivf")
      fps=$(echo "$line" | sed -n 's/.*(1 thread; \([0-9.]*\) per processor second).*/\1/p')
      ;;
    x264-*)
      preset=${setting#x264-}
      "$x264" --preset "$preset" --tune psnr --threads 1 --bitrate "$rate" --input-res "$size" \
        --fps 30 --frames "$frames" --dump-yuv "$out.yuv" -o "$out.264" "$clip" >/dev/null 2>&1
      bits=$(wc -c < "$out.264")
      fps=$("$x264" --preset "$preset" --tune psnr --threads 1 --bitrate "$rate" --input-res "$size" \
        --fps 30 --frames "$frames" -o /dev/null "$clip" 2>&1 |
        sed -n 's/^encoded [0-9]* frames, \([0-9.]*\) fps.*/\1/p')
      set -- $(measure "$out.yuv")
      awk -v b="$bits" -v f="$frames" -v p="$1" -v s="$2" -v fps="$fps" \
        'BEGIN { printf "%.1f %s %s %s\n", b * 8 * 30 / f / 1000, p, s, fps }'
      return
      ;;
  esac
  "$unpacker" "$out.ivf" "$out.yuv" >/dev/null
  # The stream's bits: the IVF file less its 32-byte header and the 12
  # bytes before each frame.
  ivf=$(wc -c < "$out.ivf")
  set -- $(measure "$out.yuv")
  awk -v b="$ivf" -v f="$frames" -v p="$1" -v s="$2" -v fps="$fps" \
    'BEGIN { printf "%.1f %s %s %s\n", (b - 32 - 12 * f) * 8 * 30 / f / 1000, p, s, fps }'
  rm -f "$out.yuv"
}

settings="vp9-good-0 vp9-good-2 vp9-good-4 vp9-rt-6 vp9-rt-8 vp9-rt-9 vp8-good-0 vp8-good-4 vp8-rt-6"
[ -n "$x264" ] && settings="$settings x264-medium x264-veryfast"

echo "Encoding $(basename "$clip") at $kbps kbit/s, one thread"
echo
echo "| setting | kbit/s | PSNR-Y dB | SSIM-Y | frames/s |"
echo "|---|---|---|---|---|"
for s in $settings; do
  set -- $(run "$s" "$kbps")
  echo "| $s | $1 | $2 | $3 | $4 |"
done

echo
echo "Bits at equal PSNR-Y (VP9 at $rates kbit/s, the others at $anchor_rates; VP9's bitrate over the other's at VP9's PSNR)"
echo
anchors="vp8-good-0"
[ -n "$x264" ] && anchors="$anchors x264-medium"
points=$work/points
: > "$points"
for s in vp9-good-0 vp9-good-2 $anchors; do
  list=$anchor_rates
  case $s in vp9-*) list=$rates ;; esac
  for r in $list; do
    set -- $(run "$s" "$r")
    echo "$s $1 $2" >> "$points"
  done
done
echo "| VP9 | against | bitrate ratio | points |"
echo "|---|---|---|---|"
for ours in vp9-good-0 vp9-good-2; do
  for other in $anchors; do
    awk -v ours="$ours" -v other="$other" '
      $1 == ours { n++; rate[n] = $2; psnr[n] = $3 }
      $1 == other { m++; orate[m] = $2; opsnr[m] = $3 }
      END {
        used = 0; sum = 0
        for (i = 1; i <= n; i++)
          for (j = 1; j < m; j++) {
            lo = opsnr[j]; hi = opsnr[j + 1]
            if ((psnr[i] - lo) * (psnr[i] - hi) <= 0 && lo != hi) {
              at = exp(log(orate[j]) + (psnr[i] - lo) * (log(orate[j + 1]) - log(orate[j])) / (hi - lo))
              sum += log(rate[i] / at); used++
              break
            }
          }
        if (used) printf "| %s | %s | %.3f | %d of %d |\n", ours, other, exp(sum / used), used, n
        else printf "| %s | %s | no overlap | 0 of %d |\n", ours, other, n
      }' "$points"
  done
done
