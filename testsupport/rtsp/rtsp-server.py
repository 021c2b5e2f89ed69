#!/usr/bin/python3
# A GStreamer RTSP server for the replay tests: serves one recording (Matroska, H.264 video and
# G.711 mu-law audio) at rtsp://127.0.0.1:<port>/replay/<track>, seekable; the payload types are the
# packetisers' own (H.264 dynamic, PCMU 0). Prints "port <n>" once it listens; --port 0 picks a free
# port. Exits on SIGTERM or when stdin closes.
import argparse
import os
import signal
import sys
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--recording", required=True)
    parser.add_argument("--track", default="1")
    parser.add_argument("--no-audio", action="store_true")
    args = parser.parse_args()

    Gst.init(None)
    loop = GLib.MainLoop()
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    location = args.recording.replace("\\", "\\\\").replace('"', '\\"')
    launch = (
        f'( filesrc location="{location}" ! matroskademux name=d '
        "d.video_0 ! queue ! h264parse ! rtph264pay config-interval=-1 name=pay0 "
    )
    if not args.no_audio:
        launch += "d.audio_0 ! queue ! rtppcmupay name=pay1 "
    launch += ")"
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    factory.set_shared(False)
    server.get_mount_points().add_factory(f"/replay/{args.track}", factory)
    if server.attach(None) == 0:
        print("cannot listen", file=sys.stderr, flush=True)
        return 1
    print(f"port {server.get_bound_port()}", flush=True)

    def stop(*_):
        loop.quit()

    signal.signal(signal.SIGTERM, stop)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: (loop.quit(), False)[1])

    def watch_stdin():
        try:
            while os.read(0, 1024):
                pass
        except OSError:
            pass
        GLib.idle_add(lambda: (loop.quit(), False)[1])

    threading.Thread(target=watch_stdin, daemon=True).start()
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
