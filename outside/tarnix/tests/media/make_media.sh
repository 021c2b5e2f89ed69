#!/usr/bin/env bash
# make_media.sh FOLDER QZTGEN FRAMES_LIST
# The media the tests play, ffmpeg's frame digests of their video (FILE.vN.framemd5 for video
# stream N) and ffmpeg's decodes that the tests compare pictures with (one file per line of
# FRAMES_LIST), made by a ctest fixture before any test process starts: a test that forked
# ffmpeg itself would do so with its threads running, which ThreadSanitizer cannot follow.
set -euo pipefail
out=$1
qztgen=$2
list=$(realpath "$3")
rm -rf "$out.part"
mkdir -p "$out.part"
cd "$out.part"

ff() { ffmpeg -nostdin -v error -y "$@"; }

# Two seconds at 25 pictures per second; GOVs of 12 with B-frames where the codec has them.
src=(-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 -ac 1)
ff "${src[@]}" -c:v libx264 -g 12 -bf 2 -pix_fmt yuv420p -c:a mp2 h264.mp4
ff "${src[@]}" -c:v mpeg4 -g 12 -bf 1 -q:v 5 -c:a mp2 mpeg4.mp4
ff "${src[@]}" -c:v mjpeg -q:v 5 -pix_fmt yuvj420p -c:a pcm_mulaw mjpeg.mov
ff "${src[@]}" -c:v libx264 -g 10 -bf 0 -pix_fmt yuv420p -c:a pcm_mulaw mulaw.mov
# Two video streams of one file; audio and nothing else; the index at the front.
ff -i h264.mp4 -map 0:v -map 0:v -map 0:a -c copy two.mp4
ff -f lavfi -i sine=frequency=440 -t 1 -c:a mp2 audio.mp4
ff -i h264.mp4 -c copy -movflags +faststart front.mp4
# A generated archive and the same encoded pictures as an .mp4 beside it.
"$qztgen" --duration 2 --size 160x120 --gop 10 --flags 0x1 --mp4 clip.mp4 clip.qzt
# Four tracks of distinct pictures, one video stream each in the .mp4.
"$qztgen" --duration 2 --size 160x120 --gop 10 --flags 0x1 --tracks 4 --mp4 four.mp4 four.qzt
# Tracks numbered by ids of their own, as a re-export of some cameras keeps them: tracks 3 and 7,
# and four tracks 2, 5, 6 and 9; one video stream per track in the .mp4, in that order.
"$qztgen" --duration 2 --size 160x120 --gop 10 --flags 0x1 --track-ids 3,7 --mp4 ids.mp4 ids.qzt
"$qztgen" --duration 2 --size 160x120 --gop 10 --flags 0x1 --track-ids 2,5,6,9 --mp4 idsfour.mp4 idsfour.qzt
# A picture per frame with a key picture every second, taken into two tracks as a recorder
# would, with a text unit before every GOV.
ff -f lavfi -i testsrc=size=160x120:rate=5:duration=14 -c:v libx264 -g 5 -pix_fmt yuv420p till.mp4
"$qztgen" --input till.mp4 --tracks 2 --flags 0x1 --text 1 till.qzt
# Sixteen seconds of a clip with B-frames, a GOV a second of 8 pictures (the batch the engine
# reads), taken into four tracks with a text record before every second GOV.
ff -f lavfi -i testsrc2=size=160x120:rate=8:duration=16 -c:v libx264 -g 8 -keyint_min 8 -sc_threshold 0 -bf 2 \
  -pix_fmt yuv420p textclip.mp4
"$qztgen" --input textclip.mp4 --tracks 4 --flags 0x1 --text 2 textclip.qzt
# Six seconds of one track.
"$qztgen" --duration 6 --size 160x120 --gop 10 --flags 0x1 --mp4 six.mp4 six.qzt
# Two tracks over many small data files, for the tests that damage one of them.
mkdir damage
"$qztgen" --duration 4 --size 160x120 --fps 25 --gop 10 --flags 0x1 --tracks 2 --max-file-kb 40 \
  --mp4 damage/clip.mp4 damage/clip.qzt
# H.264 without B-frames, without and with audio.
ff -f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -c:v libx264 -g 10 -bf 0 -pix_fmt yuv420p plain.mp4
ff -f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -f lavfi -i sine=frequency=440:sample_rate=8000:duration=2 \
  -c:v libx264 -g 10 -pix_fmt yuv420p -c:a mp2 events.mp4
# Small and larger test patterns with a key picture every second, for archives made from a clip.
ff -f lavfi -i testsrc=size=64x48:rate=5:duration=8 -c:v libx264 -g 5 -pix_fmt yuv420p small.mp4
ff -f lavfi -i testsrc=size=320x240:rate=25:duration=8 -c:v libx264 -g 25 -pix_fmt yuv420p replay.mp4
# Two video streams of different patterns, and the streams ffprobe lists.
ff -f lavfi -i testsrc=d=2:r=25:s=160x120 -f lavfi -i testsrc2=d=2:r=25:s=160x120 -map 0 -map 1 -c:v libx264 \
  twostreams.mp4
ffprobe -v error -select_streams v -show_entries stream=index -of csv=p=0 twostreams.mp4 >twostreams.mp4.streams

md5s() { ff -i "$1" -map "0:v:$2" -fps_mode passthrough -f framemd5 "$1.v$2.framemd5"; }
for f in h264.mp4 mpeg4.mp4 mjpeg.mov mulaw.mov front.mp4 clip.mp4 damage/clip.mp4 textclip.mp4; do
  md5s "$f" 0
done
md5s damage/clip.mp4 1

# Each line "FILE STREAM FILTER": every picture of that video stream through the filter, as
# 32-bit pixels, in a file named by the line's digest (testsupport/mediaframes.h reads them).
while read -r file stream filter; do
  [[ -z $file || $file == \#* ]] && continue
  name=$(printf '%s %s %s' "$file" "$stream" "$filter" | md5sum | cut -d' ' -f1).bgra
  ff -i "$file" -map "0:v:$stream" -vf "$filter,format=bgra" -fps_mode passthrough -f rawvideo "$name"
done <"$list"

cd ..
rm -rf "$out"
mv "$out.part" "$out"
