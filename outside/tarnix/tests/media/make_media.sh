#!/usr/bin/env bash
# make_media.sh FOLDER QZTGEN
# The media the .mp4 device and archive playback tests play, and ffmpeg's frame digests of
# their video (FILE.v.framemd5), made by a ctest fixture before any test process starts: a
# test that forked ffmpeg itself would do so with its threads running, which ThreadSanitizer
# cannot follow.
set -euo pipefail
out=$1
qztgen=$2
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

for f in h264.mp4 mpeg4.mp4 mjpeg.mov mulaw.mov front.mp4 clip.mp4; do
  ff -i "$f" -map 0:v:0 -fps_mode passthrough -f framemd5 "$f.v.framemd5"
done

cd ..
rm -rf "$out"
mv "$out.part" "$out"
