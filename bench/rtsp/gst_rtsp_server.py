#!/usr/bin/python3
"""GStreamer's RTSP server publishing one H.264 + AAC Matroska file as a
live stream: one shared media for every client, the file demultiplexed,
parsed and packetised (rtph264pay, rtpmp4gpay) in real time.

  gst_rtsp_server.py PORT NAME FILE

Prints "READY" once it listens; runs until SIGTERM or SIGINT.
"""
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402


def main():
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    port, name, path = sys.argv[1], sys.argv[2], sys.argv[3]
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(port)
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_shared(True)
    factory.set_launch(
        "( filesrc location=%s ! matroskademux name=d "
        "d.video_0 ! queue ! h264parse config-interval=-1 ! rtph264pay name=pay0 pt=96 "
        "d.audio_0 ! queue ! aacparse ! rtpmp4gpay name=pay1 pt=97 )" % path)
    server.get_mount_points().add_factory("/" + name, factory)
    if server.attach(None) == 0:
        sys.stderr.write("cannot listen on port %s\n" % port)
        return 1
    loop = GLib.MainLoop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    print("READY", flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
