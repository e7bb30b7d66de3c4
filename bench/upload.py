"""Body of bench/upload; runs inside a private network namespace."""

import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

import harness
import rygel

MIB = 1024 * 1024
ROUNDS = 3


def make_file(path, size):
    chunk = os.urandom(MIB)
    with open(path, "wb") as out:
        for _ in range(size // MIB):
            out.write(chunk)


def rss_anon_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def wait_for_arrival(server, before, size, started):
    """Seconds from started until a new file of the full size is in the upload folders."""
    def arrived():
        for name, got in server.files().items():
            if name not in before and got == size:
                return name
        return None
    harness.wait_until(arrived, "the upload to arrive", timeout=3600, interval=0.005)
    return time.monotonic() - started


def upload_with_tool(server, path, size):
    """Times the transfer from the moment the server accepted ImportResource."""
    before = set(server.files())
    tool = harness.built("src/upload/upnp-upload")
    launched = time.monotonic()
    proc = harness.Process([tool, "-u", server.udn, "-c", "DLNA.ORG_AnyContainer", path],
                           leak_check=False)
    peak = [0]

    def sample():
        while proc.running():
            value = rss_anon_kib(proc.proc.pid)
            if value:
                peak[0] = max(peak[0], value)
            time.sleep(0.01)
    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    proc.wait_for(b"Uploading", timeout=120)
    started = time.monotonic()
    seconds = wait_for_arrival(server, before, size, started)
    proc.wait(3600)
    total = time.monotonic() - launched
    sampler.join()
    return seconds, total, peak[0]


def start_nginx(root_dir, work):
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as out:
        out.write("""
daemon off;
worker_processes 1;
pid %(work)s/nginx.pid;
error_log %(work)s/error.log;
%(user)s
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    client_body_temp_path %(work)s/tmp;
    proxy_temp_path %(work)s/tmp;
    fastcgi_temp_path %(work)s/tmp;
    uwsgi_temp_path %(work)s/tmp;
    scgi_temp_path %(work)s/tmp;
    types { video/mp4 mp4; }
    server {
        listen 127.0.0.1:18080;
        root %(root)s;
    }
}
""" % {"work": work, "root": root_dir, "user": "user root;" if os.getuid() == 0 else ""})
    proc = harness.Process(["nginx", "-p", work, "-c", conf], leak_check=False, name="nginx")
    harness.wait_until(lambda: _port_open(18080), "nginx to listen")
    return proc


def _port_open(port):
    import socket
    with socket.socket() as sock:
        return sock.connect_ex(("127.0.0.1", port)) == 0


def upload_from_nginx(server, name, size):
    ns = {"didl": "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/"}
    item = ('<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" '
            'xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">'
            '<item id="" parentID="DLNA.ORG_AnyContainer" restricted="0">'
            '<dc:title>nginx-%s</dc:title><res protocolInfo="*:*:video/mp4:*"></res>'
            '<upnp:class>object.item.videoItem</upnp:class></item></DIDL-Lite>' % name)
    created = server.soap("CreateObject", [("ContainerID", "DLNA.ORG_AnyContainer"), ("Elements", item)])
    res = ET.fromstring(created["Result"]).find("didl:item/didl:res", ns)
    before = set(server.files())
    server.soap("ImportResource", [("SourceURI", "http://127.0.0.1:18080/" + name),
                                   ("DestinationURI", res.get("importUri"))])
    started = time.monotonic()
    return wait_for_arrival(server, before, size, started)


def main():
    harness.require_private_netns()
    size = int(sys.argv[1]) * MIB if len(sys.argv) > 1 else 1024 * MIB
    with tempfile.TemporaryDirectory(prefix="bench-upload-") as work:
        name = "bench.mp4"
        path = os.path.join(work, name)
        make_file(path, size)
        os.makedirs(os.path.join(work, "nginx", "tmp"))
        nginx = start_nginx(work, os.path.join(work, "nginx"))
        nginx_runs, tool_runs = [], []
        try:
            with rygel.Rygel() as server:
                # Alternate, so that Rygel's work on one upload (it harvests
                # each new file) weighs on both sides alike.
                for _ in range(ROUNDS):
                    nginx_runs.append(upload_from_nginx(server, name, size))
                    tool_runs.append(upload_with_tool(server, path, size))
        finally:
            nginx.stop()
    nginx_s = min(nginx_runs)
    tool_s = min(run[0] for run in tool_runs)
    tool_total = min(run[1] for run in tool_runs)
    peak = max(run[2] for run in tool_runs)
    mib = size / MIB
    print("file size:            %.0f MiB, best of %d rounds each" % (mib, ROUNDS))
    print("upnp-upload:          %.1f MiB/s (%.2f s from ImportResource to the last byte; whole run %.2f s)"
          % (mib / tool_s, tool_s, tool_total))
    print("nginx (by hand):      %.1f MiB/s (%.2f s)" % (mib / nginx_s, nginx_s))
    print("ratio upnp-upload/nginx: %.3f   (target >= 0.95)" % (nginx_s / tool_s))
    print("upnp-upload peak RssAnon: %.1f MiB   (target < 10 MB)" % (peak / 1024))


if __name__ == "__main__":
    main()
