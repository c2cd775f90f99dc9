#!/bin/sh
# Compares many randomised VP8 streams with the independent decoder; run by
# hand, it takes minutes. One stream in five each: a fixed tiny size (every
# size from 1x1 to 16x16 in turn), a fixed odd size up to 299x299, random
# sizes of at most 16, 96 or 300 that change at key frames; 1 to 40
# frames, every tenth stream 120.
#
# Usage: tools/conformance/vp8_sweep.sh [BUILD_DIR [COUNT [FIRST_SEED [JOBS]]]]
#   (defaults: build 2000 1 2). The independent decoder is the one
#   qel_conformance finds (QEL_REFERENCE_DECODER, else ffmpeg on PATH);
#   THREADS=N has libqel6 decode on N threads.
# Prints each stream that differs or fails with the command that makes it,
# then counts by size class and in all; exit status 0 when every stream
# matched.
set -eu
. "$(dirname "$0")/sweep_compare.sh"
start_sweep vp8_sweep "${1:-build}" tools/vp8_streamgen/qel_vp8_streamgen
count=${2:-2000}
first=${3:-1}
jobs=${4:-2}

i=0
while [ "$i" -lt "$count" ]; do
  seed=$((first + i))
  j=$((i / 5))
  case $((i % 5)) in
    0) size="--width $((j % 16 + 1)) --height $((j / 16 % 16 + 1))" class=tiny ;;
    1) size="--width $((2 * (j * 37 % 150) + 1)) --height $((2 * (j * 53 % 150) + 1))" class=odd ;;
    2) size="--max-size 16" class=random-16 ;;
    3) size="--max-size 96" class=random-96 ;;
    *) size="--max-size 300" class=random-300 ;;
  esac
  frames=$((i * 13 % 40 + 1))
  [ $((i % 10)) -eq 9 ] && frames=120
  options="--seed $seed --frames $frames $size"
  # shellcheck disable=SC2086 # the options are words
  "$generator" $options -o "$dir/s$seed.ivf"
  printf '%s\tsize:%s\t%s\n' "$dir/s$seed.ivf" "$class" "$options" >>"$dir/streams"
  i=$((i + 1))
done

compare_sweep "$dir" "$runner" qel_vp8_streamgen vp8_sweep "$jobs"
