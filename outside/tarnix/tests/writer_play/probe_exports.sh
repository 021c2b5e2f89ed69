#!/usr/bin/env bash
# probe_exports.sh TEST_PROGRAM FOLDER MEDIA
# Runs the writer's range exports into FOLDER, then has ffprobe and ffmpeg read each file the
# tests listed in FOLDER/expected.txt ("FILE SOURCE FIRST COUNT CODECS GOV"): the streams are
# those expected, ffprobe counts COUNT pictures over a duration within a GOV of COUNT pictures'
# time, and ffmpeg's frame digests of the file are those of the source's pictures FIRST to
# FIRST+COUNT-1. The clips have 25 pictures a second.
set -euo pipefail
program=$1
out=$2
media=$3
rm -rf "$out"
mkdir -p "$out"
TARNIX_WRITER_KEEP=$out "$program" --gtest_filter='Clips/RangeExports.*' >"$out/tests.log" 2>&1 ||
  { cat "$out/tests.log"; echo "the export tests failed"; exit 1; }
[[ -s $out/expected.txt ]] || { echo "no exports were listed"; exit 1; }
failed=0
while read -r file source first count codecs gov; do
  f=$out/$file
  got=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$f" | paste -sd, -)
  [[ $got == "$codecs" ]] || { echo "$file: streams $got, expected $codecs"; failed=1; }
  frames=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$f")
  [[ $frames == "$count" ]] || { echo "$file: ffprobe counts $frames pictures, expected $count"; failed=1; }
  # The time the pictures span, as ffprobe reads their times.
  duration=$(ffprobe -v error -select_streams v:0 -show_entries frame=pts_time,pkt_dts_time -of csv=p=0 "$f" |
    awk -F, '{ t = $1 == "N/A" ? $2 : $1 } t != "N/A" { if (!n++ || t < lo) lo = t; if (n == 1 || t > hi) hi = t }
      END { printf "%.3f", hi - lo + 0.04 }')
  awk -v d="$duration" -v n="$count" -v g="$gov" 'BEGIN { e = n * 0.04; exit !(d >= e - g && d <= e + g) }' ||
    { echo "$file: duration $duration, expected $count pictures' time within $gov s"; failed=1; }
  ffmpeg -nostdin -v error -i "$f" -map 0:v:0 -fps_mode passthrough -f framemd5 - | grep -v '^#' |
    awk -F, '{ gsub(/ /, "", $6); print $6 }' >"$f.md5"
  grep -v '^#' "$media/$source.v0.framemd5" | awk -F, '{ gsub(/ /, "", $6); print $6 }' |
    sed -n "$((first + 1)),$((first + count))p" >"$f.expected.md5"
  cmp -s "$f.md5" "$f.expected.md5" ||
    { echo "$file: ffmpeg's pictures differ from the source's $first to $((first + count - 1))"; failed=1; }
  echo "$file: $got, $frames pictures, ${duration}s"
done <"$out/expected.txt"
exit $failed
