#!/usr/bin/env bash
# probe_exports.sh TEST_PROGRAM FOLDER
# Runs the program's .mp4 and .asf exports with their files kept in FOLDER, then has ffprobe and
# ffmpeg read each file the tests listed in FOLDER/expected.txt ("FILE SOURCE STREAM FROM TO FPS
# GOV", times in seconds of the source): one H.264 stream; a picture count and a duration within
# a GOV of the exported range; and ffmpeg's frame digests of the file are a run of the source
# stream's pictures that starts within a GOV of the range's start.
set -euo pipefail
program=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
VANTREL_EXPORT_KEEP=$out "$program" --gtest_filter='Formats/EachFormat.*Asf:Formats/EachFormat.*Mp4' \
  >"$out/tests.log" 2>&1 || { cat "$out/tests.log"; echo "the export tests failed"; exit 1; }
[[ -s $out/expected.txt ]] || { echo "no exports were listed"; exit 1; }
digests() { # FILE STREAM
  ffmpeg -nostdin -v error -i "$1" -map "0:v:$2" -fps_mode passthrough -f framemd5 - | grep -v '^#' |
    awk -F, '{ gsub(/ /, "", $6); print $6 }'
}
failed=0
while read -r file source stream from to fps gov; do
  f=$out/$file
  range=$(awk -v a="$from" -v b="$to" 'BEGIN { printf "%.3f", b - a }')
  got=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$f" | paste -sd, -)
  [[ $got == h264 ]] || { echo "$file: streams $got, expected h264"; failed=1; }
  frames=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$f")
  awk -v n="$frames" -v f="$fps" -v r="$range" -v g="$gov" 'BEGIN { d = n / f - r; exit !(d >= -g && d <= g) }' ||
    { echo "$file: $frames pictures for a range of ${range}s"; failed=1; }
  duration=$(ffprobe -v error -select_streams v:0 -show_entries frame=pts_time,pkt_dts_time -of csv=p=0 "$f" |
    awk -F, -v f="$fps" '{ t = $1 == "N/A" ? $2 : $1 } t != "N/A" { if (!n++ || t < lo) lo = t; if (n == 1 || t > hi) hi = t }
      END { printf "%.3f", hi - lo + 1 / f }')
  awk -v d="$duration" -v r="$range" -v g="$gov" 'BEGIN { exit !(d >= r - g && d <= r + g) }' ||
    { echo "$file: duration ${duration}s for a range of ${range}s"; failed=1; }
  digests "$f" 0 >"$f.md5"
  digests "$out/$source" "$stream" >"$f.source.md5"
  # Where the file's pictures begin among the source's: the first line of the file's digests.
  first=$(grep -n -x -F -m1 "$(head -1 "$f.md5")" "$f.source.md5" | cut -d: -f1 || true)
  if [[ -z $first ]]; then
    echo "$file: its first picture is none of the source stream $stream's"
    failed=1
    continue
  fi
  sed -n "${first},$((first + $(wc -l <"$f.md5") - 1))p" "$f.source.md5" >"$f.expected.md5"
  cmp -s "$f.md5" "$f.expected.md5" ||
    { echo "$file: ffmpeg's pictures differ from the source's from picture $((first - 1))"; failed=1; }
  awk -v p="$((first - 1))" -v f="$fps" -v a="$from" -v g="$gov" 'BEGIN { d = p / f - a; exit !(d >= -g && d <= g) }' ||
    { echo "$file: starts at the source's picture $((first - 1)), the range at ${from}s"; failed=1; }
  echo "$file: $got, $frames pictures, ${duration}s from the source's picture $((first - 1))"
done <"$out/expected.txt"
exit $failed
