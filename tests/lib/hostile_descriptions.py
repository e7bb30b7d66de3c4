# SPDX-License-Identifier: GPL-2.0-or-later
"""Devices whose descriptions never end or are huge, for the bounds of both tools.

    with HostileDescriptions() as hostile:     # HTTP on loopback, SSDP beside it
        hostile.announce("uuid:x", "/endless.xml")   # an ssdp:alive with that LOCATION
                                               # (and the UDN as its query string)
        hostile.announce("uuid:m", "/huge.xml", nt=MEDIA_SERVER)   # as a MediaServer
        hostile.gets("/endless.xml")           # [(bytes sent, seconds open)] per GET done
        hostile.most_at_once("/endless.xml")   # GETs of that path open at the same time
        hostile.announce_at("uuid:z", "file:///etc/passwd")   # any LOCATION at all
        hostile.leave("uuid:z")                # its ssdp:byebye

    HostileDescriptions(ports=20, address="127.0.0.2")   # on 20 ports of another host:
        hostile.announce("uuid:y", "/stream.xml", port=3)   # the fourth of them
        hostile.ports                          # their numbers

The paths (each a device description of the UDN in the query string):
  /endless.xml      chunked, never ends
  /slow.xml         chunked, never ends, 64 KiB every 20 ms
  /stream.xml       chunked, never ends, 32 KiB every 50 ms
  /creep.xml        chunked, never ends, 1 KiB every 100 ms: under 4 MiB for
                    far longer than any fetch may take
  /huge.xml         1 GB, said in its Content-Length
  /huge-silent.xml  1 GB with no length: it ends when the connection does
  /device-endless-scpd.xml   a plain description whose one service's
                    description (/endless-scpd.xml) never ends
  /media-huge-scpd.xml   a plain MediaServer description whose ContentDirectory's
                    description is /huge-silent.xml
  /unanswered.xml   never answers
  /device-file-scpd.xml   a plain description whose one service's
                    description is at file:///etc/passwd
  /deep.xml         a root device with devices embedded in each other DEEP
                    levels deep, the device of level N named "Level N"
Each sends until the reader closes the connection, and notes how much it got
rid of by then.
"""

import http.server
import socket
import struct
import threading
import time

import harness

GIB = 1 << 30
DEEP = 130
MEDIA_SERVER = "urn:schemas-upnp-org:device:MediaServer:1"


def pad(size):
    return b"<!--" + b"x" * (size - 7) + b"-->"


PAD = pad(64 * 1024)
# Chunked paths that never end: (piece, pause after each piece).
ENDLESS = {"/endless.xml": (PAD, 0), "/endless-scpd.xml": (PAD, 0),
           "/slow.xml": (PAD, 0.02), "/stream.xml": (pad(32 * 1024), 0.05),
           "/creep.xml": (pad(1024), 0.1)}

HEAD = (b'<?xml version="1.0" encoding="utf-8"?>\n'
        b'<root xmlns="urn:schemas-upnp-org:device-1-0">'
        b'<specVersion><major>1</major><minor>0</minor></specVersion>'
        b'<device><deviceType>urn:example-org:device:HostileDevice:1</deviceType>'
        b'<friendlyName>Hostile Fixture</friendlyName><UDN>%s</UDN>')
SERVICE = (b'<serviceList><service><serviceType>urn:example-org:service:Probe:1</serviceType>'
           b'<serviceId>urn:example-org:serviceId:Endless</serviceId>'
           b'<SCPDURL>/endless-scpd.xml?scpd</SCPDURL><controlURL>/control</controlURL>'
           b'<eventSubURL>/event</eventSubURL></service></serviceList>')
MEDIA_HEAD = (b'<?xml version="1.0" encoding="utf-8"?>\n'
              b'<root xmlns="urn:schemas-upnp-org:device-1-0">'
              b'<specVersion><major>1</major><minor>0</minor></specVersion>'
              b'<device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>'
              b'<friendlyName>Hostile MediaServer</friendlyName><modelName>hostile</modelName>'
              b'<UDN>%s</UDN>')
MEDIA_SERVICE = (b'<serviceList><service>'
                 b'<serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>'
                 b'<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>'
                 b'<SCPDURL>/huge-silent.xml?scpd</SCPDURL><controlURL>/control</controlURL>'
                 b'<eventSubURL>/event</eventSubURL></service></serviceList>')
TAIL = b'</device></root>\n'
FILE_SCPD_SERVICE = SERVICE.replace(b"Endless", b"FileScpd").replace(
    b"/endless-scpd.xml?scpd", b"file:///etc/passwd")
SCPD_HEAD = b'<?xml version="1.0"?><scpd xmlns="urn:schemas-upnp-org:service-1-0">'


def deep_devices(udn):
    """The rest of a root device of udn: devices embedded DEEP levels deep."""
    opening = b"".join(b"<deviceList><device><deviceType>urn:example-org:device:Level:1"
                       b"</deviceType><friendlyName>Level %d</friendlyName><UDN>%s-%d</UDN>"
                       % (level, udn, level) for level in range(1, DEEP + 1))
    return opening + b"</device></deviceList>" * DEEP + TAIL


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.owner.serve(self)

    def do_SUBSCRIBE(self):
        self.send_response(412)
        self.send_header("Content-Length", "0")
        self.end_headers()


class HostileDescriptions:
    def __init__(self, ports=1, address="127.0.0.1"):
        harness.require_private_netns()
        self._lock = threading.Lock()
        self._open = {}      # path: GETs open now
        self._most = {}      # path: most open at once
        self._done = {}      # path: [(bytes sent, seconds open)]
        self._servers = []
        for _ in range(ports):
            server = http.server.ThreadingHTTPServer((address, 0), _Handler)
            server.daemon_threads = True
            server.owner = self
            threading.Thread(target=server.serve_forever, daemon=True).start()
            self._servers.append(server)
        self.address = address
        self.ports = [server.server_address[1] for server in self._servers]
        self.base = self.base_of(0)
        self._ssdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._ssdp.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF,
                              socket.inet_aton("127.0.0.1"))
        self._ssdp.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, struct.pack("b", 4))

    def base_of(self, port):
        return "http://%s:%d" % (self.address, self.ports[port])

    def announce(self, udn, path, described=None, port=0, nt="upnp:rootdevice"):
        """One ssdp:alive of a root device (or of the type nt) whose
        description is at path (on the port-th port), and describes the UDN
        described (by default its own)."""
        self.announce_at(udn, self.location(described or udn, path, port), nt)

    def announce_at(self, udn, location, nt="upnp:rootdevice"):
        """One ssdp:alive of a root device (or of the type nt) at this
        LOCATION, whatever it is."""
        message = ("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                   "CACHE-CONTROL: max-age=1800\r\nLOCATION: %s\r\n"
                   "NT: %s\r\nNTS: ssdp:alive\r\n"
                   "SERVER: Linux/1 UPnP/1.0 quillmesh-tests/1\r\n"
                   "USN: %s::%s\r\n\r\n" % (location, nt, udn, nt)).encode()
        self._ssdp.sendto(message, (harness.SSDP_GROUP, harness.SSDP_PORT))

    def leave(self, udn):
        """The ssdp:byebye of a root device announced before."""
        message = ("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\n"
                   "NTS: ssdp:byebye\r\nUSN: %s::upnp:rootdevice\r\n\r\n" % udn).encode()
        self._ssdp.sendto(message, (harness.SSDP_GROUP, harness.SSDP_PORT))

    def location(self, udn, path, port=0):
        return "%s%s?%s" % (self.base_of(port), path, udn)

    def gets(self, path):
        with self._lock:
            return list(self._done.get(path, []))

    def open_now(self, path):
        with self._lock:
            return self._open.get(path, 0)

    def most_at_once(self, path):
        with self._lock:
            return self._most.get(path, 0)

    def serve(self, request):
        path = request.path.split("?", 1)[0]
        with self._lock:
            self._open[path] = self._open.get(path, 0) + 1
            self._most[path] = max(self._most.get(path, 0), self._open[path])
        began = time.monotonic()
        sent = 0
        try:
            sent = self._send(request, path)
        except OSError:
            sent = getattr(request, "sent", 0)
        finally:
            request.close_connection = True
            with self._lock:
                self._open[path] -= 1
                self._done.setdefault(path, []).append((sent, time.monotonic() - began))

    def _write(self, request, data, chunked):
        request.wfile.write(b"%x\r\n%s\r\n" % (len(data), data) if chunked else data)
        request.sent = getattr(request, "sent", 0) + len(data)

    def _send(self, request, path):
        udn = request.path.partition("?")[2].encode()
        if path == "/unanswered.xml":
            request.rfile.read()  # until the reader gives up
            return 0
        # Plain descriptions: their head and what follows it.
        bodies = {"/device-endless-scpd.xml": lambda: HEAD % udn + SERVICE + TAIL,
                  "/media-huge-scpd.xml": lambda: MEDIA_HEAD % udn + MEDIA_SERVICE + TAIL,
                  "/device-file-scpd.xml": lambda: HEAD % udn + FILE_SCPD_SERVICE + TAIL,
                  "/deep.xml": lambda: HEAD % udn + deep_devices(udn)}
        if path in bodies:
            body = bodies[path]()
            request.send_response(200)
            request.send_header("Content-Type", "text/xml")
            request.send_header("Content-Length", str(len(body)))
            request.end_headers()
            self._write(request, body, False)
            return request.sent
        if path not in ENDLESS and path not in ("/huge.xml", "/huge-silent.xml"):
            request.send_response(404)
            request.send_header("Content-Length", "0")
            request.end_headers()
            return 0
        chunked = path in ENDLESS
        request.send_response(200)
        request.send_header("Content-Type", "text/xml")
        if chunked:
            request.send_header("Transfer-Encoding", "chunked")
        elif path == "/huge.xml":
            request.send_header("Content-Length", str(GIB))
        else:
            request.send_header("Connection", "close")
        request.end_headers()
        self._write(request, SCPD_HEAD if "scpd" in path else HEAD % udn, chunked)
        piece, pause = ENDLESS.get(path, (PAD, 0))
        while chunked or request.sent + len(piece) <= GIB:
            self._write(request, piece, chunked)
            time.sleep(pause)
        return request.sent

    def stop(self):
        for server in self._servers:
            server.shutdown()
            server.server_close()
        self._ssdp.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
