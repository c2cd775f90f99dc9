#!/bin/sh
# Compares many randomised VP9 streams with the independent decoder; run by
# hand, it takes minutes. Sizes, one stream in eight each: a fixed tiny
# size (every size from 1x1 to 16x16 in turn), a fixed odd size up to
# 299x299, a fixed size up to 512x288, random sizes of at most 16, 64, 96,
# 200 or 300 that change along the stream; every hundredth stream instead
# takes a large size up to 2048x1152 (2 or 3 packets). Profiles and bit
# depths in turn: 0 and 1 at 8 bits, 2 and 3 at 10 and 12 (the
# generator picks the subsampling of profiles 1 and 3). Tools: every
# fourth stream varies one tool alone (compound prediction and the filters
# with inter frames, which they need), every fourth a few tools, the rest
# all of them. 1 to 12 packets, every tenth stream 30.
#
# Usage: tools/conformance/vp9_sweep.sh [BUILD_DIR [COUNT [FIRST_SEED [JOBS]]]]
#   (defaults: build 1200 1 2). The independent decoder is the one
#   qel_conformance finds (QEL_REFERENCE_DECODER, else ffmpeg on PATH);
#   THREADS=N has libqel6 decode on N threads.
# Prints each stream that differs or fails with the command that makes it,
# then counts by size class, profile and depth, subsampling and tools, and
# in all; exit status 0 when every stream matched.
set -eu
. "$(dirname "$0")/sweep_compare.sh"
start_sweep vp9_sweep "${1:-build}" tools/vp9_streamgen/qel_vp9_streamgen
count=${2:-1200}
first=${3:-1}
jobs=${4:-2}

tools="partition tx-size intra-mode residual quantizer segmentation prob-update contexts tiles
  profile lossless hidden size loop-filter inter compound filter"
tool_count=$(echo $tools | wc -w)
# The n-th word of $tools, counted from 0.
tool() { echo $tools | cut -d' ' -f$(($1 % tool_count + 1)); }

i=0
while [ "$i" -lt "$count" ]; do
  seed=$((first + i))
  j=$((i / 8))
  case $((i % 8)) in
    0) size="--width $((j % 16 + 1)) --height $((j / 16 % 16 + 1))" class=tiny ;;
    1) size="--width $((2 * (j * 37 % 150) + 1)) --height $((2 * (j * 53 % 150) + 1))" class=odd ;;
    2) size="--width $((j * 29 % 512 + 1)) --height $((j * 31 % 288 + 1))" class=fixed-512x288 ;;
    3) size="--max-size 16" class=random-16 ;;
    4) size="--max-size 64" class=random-64 ;;
    5) size="--max-size 96" class=random-96 ;;
    6) size="--max-size 200" class=random-200 ;;
    *) size="--max-size 300" class=random-300 ;;
  esac
  frames=$((i * 13 % 12 + 1))
  [ $((i % 10)) -eq 9 ] && frames=30
  if [ $((i % 100)) -eq 99 ]; then
    case $((i / 100 % 5)) in
      0) size="--width 2048 --height 1152" ;;
      1) size="--width 1920 --height 1080" ;;
      2) size="--width 2047 --height 1151" ;;
      3) size="--width 1280 --height 720" ;;
      *) size="--width 1023 --height 577" ;;
    esac
    class=large frames=$((i % 2 + 2))
  fi
  case $((i / 8 % 6)) in
    0) depth="--profile 0" p=p0-8bit ;;
    1) depth="--profile 1" p=p1-8bit ;;
    2) depth="--profile 2 --bit-depth 10" p=p2-10bit ;;
    3) depth="--profile 2 --bit-depth 12" p=p2-12bit ;;
    4) depth="--profile 3 --bit-depth 10" p=p3-10bit ;;
    *) depth="--profile 3 --bit-depth 12" p=p3-12bit ;;
  esac
  case $((i % 4)) in
    0)
      t=$(tool $((i / 4)))
      case $t in compound | filter) list=inter,$t ;; *) list=$t ;; esac
      kind=one:$t
      ;;
    1) list="$(tool $((i * 7))),$(tool $((i * 11 + 3))),$(tool $((i * 5 + 8))),$(tool $((i + 13)))"
       kind=tools:some ;;
    *) list=all kind=tools:all ;;
  esac
  options="--seed $seed --frames $frames $size $depth --tools $list"
  # shellcheck disable=SC2086 # the options are words
  "$generator" $options --digests "$dir/s$seed.md5" -o "$dir/s$seed.ivf"
  # The first picture's chroma subsampling, as the generator lists it.
  case $(cut -d' ' -f4 "$dir/s$seed.md5" | head -n 1) in
    11) sub=ss:4:2:0 ;;
    10) sub=ss:4:2:2 ;;
    01) sub=ss:4:4:0 ;;
    *) sub=ss:4:4:4 ;;
  esac
  printf '%s\tsize:%s %s %s %s\t%s\n' "$dir/s$seed.ivf" "$class" "$p" "$sub" "$kind" "$options" \
    >>"$dir/streams"
  i=$((i + 1))
done

compare_sweep "$dir" "$runner" qel_vp9_streamgen vp9_sweep "$jobs"
