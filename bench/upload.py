# SPDX-License-Identifier: GPL-2.0-or-later
"""Body of bench/upload; runs inside a private network namespace."""

import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

import harness
import rygel

MIB = 1024 * 1024
ROUNDS = 5
SMALL_FILES = 200
SMALL_SIZE = 1024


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


def cpu_seconds(pid):
    """User and system time a live process has used so far, or None."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_for_arrival(server, before, size, started):
    """Seconds from started until a new file of the full size is in the upload folders.

    The copy is removed at once: left in place, the copies of several rounds
    pile up dirty pages until the kernel throttles Rygel's writes, and the
    later rounds time the disk instead of the transfer.
    """
    def arrived():
        for name, got in server.files().items():
            if name not in before and got == size:
                return name
        return None
    name = harness.wait_until(arrived, "the upload to arrive", timeout=3600, interval=0.005)
    seconds = time.monotonic() - started
    os.unlink(os.path.join(server.upload_root, name))
    return seconds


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
    # Ended on any failure too: it would outlive the bench in its namespace.
    with proc:
        proc.wait_for(b"Uploading", timeout=120)
        started = time.monotonic()
        server_cpu = cpu_seconds(server.server_pid())
        seconds = wait_for_arrival(server, before, size, started)
        server_cpu = cpu_seconds(server.server_pid()) - server_cpu
        tool_cpu = cpu_seconds(proc.proc.pid)
        proc.wait(3600)
    total = time.monotonic() - launched
    sampler.join()
    return seconds, total, peak[0], server_cpu, tool_cpu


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
    types { video/mp4 mp4; audio/mpeg mp3; }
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


DIDL_NS = {"didl": "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/"}


def import_uri_by_hand(server, title, mime_type, upnp_class):
    """CreateObject in DLNA.ORG_AnyContainer, as a client of its own would;
    returns the new item's import URI."""
    item = ('<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" '
            'xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">'
            '<item id="" parentID="DLNA.ORG_AnyContainer" restricted="0">'
            '<dc:title>%s</dc:title><res protocolInfo="*:*:%s:*"></res>'
            '<upnp:class>%s</upnp:class></item></DIDL-Lite>' % (title, mime_type, upnp_class))
    created = server.soap("CreateObject", [("ContainerID", "DLNA.ORG_AnyContainer"), ("Elements", item)])
    return ET.fromstring(created["Result"]).find("didl:item/didl:res", DIDL_NS).get("importUri")


def upload_from_nginx(server, name, size):
    import_uri = import_uri_by_hand(server, "nginx-" + name, "video/mp4", "object.item.videoItem")
    before = set(server.files())
    server_cpu = cpu_seconds(server.server_pid())
    server.soap("ImportResource", [("SourceURI", "http://127.0.0.1:18080/" + name),
                                   ("DestinationURI", import_uri)])
    started = time.monotonic()
    seconds = wait_for_arrival(server, before, size, started)
    return seconds, cpu_seconds(server.server_pid()) - server_cpu


def make_small_files(directory, prefix):
    os.makedirs(directory)
    paths = []
    for n in range(SMALL_FILES):
        path = os.path.join(directory, "%s-%03d.mp3" % (prefix, n))
        with open(path, "wb") as out:
            out.write(os.urandom(SMALL_SIZE))
        paths.append(path)
    return paths


def small_files_with_tool(server, paths):
    """Seconds per file for one run of upnp-upload with all the small files.

    Timed from the first file's "Uploading" line, when discovery and the
    first CreateObject are behind it, to the exit.
    """
    tool = harness.built("src/upload/upnp-upload")
    proc = harness.Process([tool, "-u", server.udn, "-c", "DLNA.ORG_AnyContainer"] + paths, leak_check=False)
    with proc:
        proc.wait_for(b"Uploading", timeout=120)
        started = time.monotonic()
        proc.wait(3600)
        seconds = time.monotonic() - started
    done = proc.stdout.count(b"Done.\n")
    if done != len(paths):
        raise AssertionError("only %d of %d small files uploaded\n%s" % (done, len(paths), proc.describe()))
    return seconds / len(paths)


def small_files_by_hand(server, names):
    """Seconds per file for a client that does the three actions itself, with
    nginx serving the files, and asks for the progress again at once while
    the transfer is in progress."""
    started = time.monotonic()
    for name in names:
        import_uri = import_uri_by_hand(server, name, "audio/mpeg", "object.item.audioItem.musicTrack")
        imported = server.soap("ImportResource", [("SourceURI", "http://127.0.0.1:18080/small/" + name),
                                                  ("DestinationURI", import_uri)])
        while True:
            progress = server.soap("GetTransferProgress", [("TransferID", imported["TransferID"])])
            if progress["TransferStatus"] != "IN_PROGRESS":
                break
        if progress["TransferStatus"] != "COMPLETED":
            raise AssertionError("%s: transfer ended %s" % (name, progress["TransferStatus"]))
    return (time.monotonic() - started) / len(names)


def main():
    harness.require_private_netns()
    small_only = "--small-files-only" in sys.argv[1:]
    sizes = [arg for arg in sys.argv[1:] if not arg.startswith("--")]
    size = int(sizes[0]) * MIB if sizes else 1024 * MIB
    with tempfile.TemporaryDirectory(prefix="bench-upload-") as work:
        name = "bench.mp4"
        path = os.path.join(work, name)
        if not small_only:
            make_file(path, size)
        tool_small = make_small_files(os.path.join(work, "tool"), "tool")
        hand_small = [os.path.basename(p) for p in make_small_files(os.path.join(work, "small"), "hand")]
        os.makedirs(os.path.join(work, "nginx", "tmp"))
        nginx = start_nginx(work, os.path.join(work, "nginx"))
        nginx_runs, tool_runs = [], []
        try:
            with rygel.Rygel() as server:
                # Alternate, and swap the order every round, so that Rygel's
                # work on one upload (it harvests each new file) weighs on
                # both sides alike.
                for round_ in range(0 if small_only else ROUNDS):
                    if round_ % 2:
                        tool_runs.append(upload_with_tool(server, path, size))
                        nginx_runs.append(upload_from_nginx(server, name, size))
                    else:
                        nginx_runs.append(upload_from_nginx(server, name, size))
                        tool_runs.append(upload_with_tool(server, path, size))
                by_hand = small_files_by_hand(server, hand_small)
                by_tool = small_files_with_tool(server, tool_small)
        finally:
            nginx.stop()
    if not small_only:
        report(size, tool_runs, nginx_runs)
    report_small_files(by_tool, by_hand)


def report_small_files(by_tool, by_hand):
    print("small files:          %d files of %d bytes each, one run each, to the same Rygel"
          % (SMALL_FILES, SMALL_SIZE))
    print("  upnp-upload:        %.1f ms per file   (target <= 100 ms)" % (by_tool * 1000))
    print("  hand-made client:   %.1f ms per file" % (by_hand * 1000))
    print("  ratio upnp-upload/hand-made: %.2f   (target <= 2)" % (by_tool / by_hand))


def report(size, tool_runs, nginx_runs):
    mib = size / MIB
    tool_s = [run[0] for run in tool_runs]
    nginx_s = [run[0] for run in nginx_runs]
    print("file size:            %.0f MiB, %d rounds each, alternating" % (mib, ROUNDS))
    print("rounds (s):           upnp-upload %s; nginx %s" % (
        " ".join("%.2f" % t for t in tool_s), " ".join("%.2f" % t for t in nginx_s)))
    print("upnp-upload:          best %.1f MiB/s, median %.1f MiB/s (whole run at best %.2f s)"
          % (mib / min(tool_s), mib / statistics.median(tool_s), min(run[1] for run in tool_runs)))
    print("nginx (by hand):      best %.1f MiB/s, median %.1f MiB/s"
          % (mib / min(nginx_s), mib / statistics.median(nginx_s)))
    print("ratio upnp-upload/nginx: best %.3f, median %.3f   (target >= 0.95)"
          % (min(nginx_s) / min(tool_s), statistics.median(nginx_s) / statistics.median(tool_s)))
    # Rygel fetches on one thread: when its CPU time is close to the elapsed
    # time, Rygel is the bottleneck and the ratio mostly shows its variance.
    print("Rygel CPU per transfer (median): %.2f s from upnp-upload, %.2f s from nginx"
          % (statistics.median(run[3] for run in tool_runs),
             statistics.median(run[1] for run in nginx_runs)))
    tool_cpu = [run[4] for run in tool_runs if run[4] is not None]
    if tool_cpu:
        print("upnp-upload CPU per transfer (median): %.2f s" % statistics.median(tool_cpu))
    print("upnp-upload peak RssAnon: %.1f MiB   (target < 10 MB)"
          % (max(run[2] for run in tool_runs) / 1024))

if __name__ == "__main__":
    main()
