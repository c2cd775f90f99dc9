#!/bin/sh
# compare_rates.sh CLIP.yuv WxH [BUILD_DIR]: VP9 good quality against our
# VP8 good quality and x264 --preset medium at equal quality, run by hand
# (never in CI).
#
# Each encoder codes the raw 4:2:0 clip (all its frames, 30 frames/s, one
# thread) at each bitrate of RATES (default "300 500 800" kbit/s): VP9 with
# bench_vp9_encoder at speed SPEED (default 0), VP8 with bench_vp8_encoder
# at the good-quality deadline, x264 ($X264, else x264 on PATH; skipped
# when there is none) with --tune psnr. The table gives the rate reached
# and the mean luma PSNR of the decoded pictures (x264: its own "Mean Y").
# The last lines give the bitrate VP9 needs at equal PSNR against each of
# the others: log bitrate interpolated along PSNR between the points, over
# the PSNR range both cover, averaged; below 0 VP9 needs fewer bits.
set -eu

clip=${1:?usage: compare_rates.sh CLIP.yuv WxH [BUILD_DIR]}
size=${2:?usage: compare_rates.sh CLIP.yuv WxH [BUILD_DIR]}
build=${3:-build}
rates=${RATES:-300 500 800}
speed=${SPEED:-0}
vp9=$build/tools/bench_vp9_encoder/bench_vp9_encoder
vp8=$build/tools/bench_vp8_encoder/bench_vp8_encoder
for program in "$vp9" "$vp8"; do
  if [ ! -x "$program" ]; then
    echo "compare_rates.sh: $program is missing; build first (make build)" >&2
    exit 1
  fi
done
x264=${X264:-$(command -v x264 || true)}

points=$(mktemp)
trap 'rm -f "$points"' EXIT
for rate in $rates; do
  "$vp9" --input "$clip" --size "$size" --kbps "$rate" --cpu-used "$speed" |
    sed -n "s/.*: \([0-9.]*\) kbit\/s, PSNR-Y \([0-9.]*\) dB.*/vp9 $rate \1 \2/p" >> "$points"
  "$vp8" --input "$clip" --size "$size" --kbps "$rate" --deadline good |
    sed -n "s/.*: *\([0-9.]*\) kbit\/s.*PSNR Y \([0-9.]*\) dB.*/vp8 $rate \1 \2/p" >> "$points"
  if [ -n "$x264" ] && [ -x "$x264" ]; then
    "$x264" --preset medium --tune psnr --threads 1 --bitrate "$rate" --psnr --input-res "$size" \
      --fps 30 -o /dev/null "$clip" 2>&1 |
      sed -n "s/^x264 \[info\]: PSNR Mean Y:\([0-9.]*\) .*kb\/s:\([0-9.]*\).*/x264 $rate \2 \1/p" >> "$points"
  fi
done

echo "$(basename "$clip") $size: kbit/s reached and mean luma PSNR (VP9 good speed $speed, VP8 good, x264 medium)"
echo
echo "| target | VP9 | VP8 | x264 |"
echo "|---|---|---|---|"
awk '{ v[$2, $1] = sprintf("%s, %s dB", $3, $4); seen[$2] = 1 }
  END { for (r in seen) printf "| %s | %s | %s | %s |\n", r, v[r, "vp9"], v[r, "vp8"], (r, "x264") in v ? v[r, "x264"] : "-" }' \
  "$points" | sort -t'|' -k2 -n
echo
awk '
  { n[$1]++; q[$1, n[$1]] = $4; r[$1, n[$1]] = log($3) }
  # Log rate at PSNR p along the points of encoder e (sorted by PSNR).
  function at(e, p,   i) {
    for (i = 1; i < n[e]; i++)
      if (p <= q[e, i + 1]) return r[e, i] + (r[e, i + 1] - r[e, i]) * (p - q[e, i]) / (q[e, i + 1] - q[e, i])
    return r[e, n[e]]
  }
  function sort(e,   i, j, t) {
    for (i = 2; i <= n[e]; i++)
      for (j = i; j > 1 && q[e, j - 1] > q[e, j]; j--) {
        t = q[e, j]; q[e, j] = q[e, j - 1]; q[e, j - 1] = t
        t = r[e, j]; r[e, j] = r[e, j - 1]; r[e, j - 1] = t
      }
  }
  END {
    for (e in n) sort(e)
    split("vp8 x264", others, " ")
    for (k = 1; k <= 2; k++) {
      o = others[k]
      if (!(o in n) || n[o] < 2 || n["vp9"] < 2) continue
      lo = q["vp9", 1] > q[o, 1] ? q["vp9", 1] : q[o, 1]
      hi = q["vp9", n["vp9"]] < q[o, n[o]] ? q["vp9", n["vp9"]] : q[o, n[o]]
      if (hi <= lo) { printf "VP9 against %s: no PSNR range in common\n", o; continue }
      s = 0
      for (i = 0; i <= 50; i++) { p = lo + (hi - lo) * i / 50; s += at("vp9", p) - at(o, p) }
      printf "VP9 against %s at equal PSNR (%.2f to %.2f dB): %+.1f%% bits\n", o, lo, hi, (exp(s / 51) - 1) * 100
    }
  }' "$points"
