# SPDX-License-Identifier: GPL-2.0-or-later
"""Shared helpers for the networked tests.

Every networked test runs under tests/netns-run, in a network namespace of
its own. The helpers here start the programs under test and our fixtures,
collect their output, and wait on conditions with generous deadlines.
"""

import fcntl
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import termios
import threading
import time
import unittest

# Generous: a loaded CI machine running sanitizer builds in parallel is slow.
DEADLINE = float(os.environ.get("QM_TEST_DEADLINE", "60"))

SOURCE_DIR = os.environ.get(
    "QM_SOURCE_DIR",
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BUILD_DIR = os.environ.get("QM_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
# The version of meson.build, which --version shows.
VERSION = os.environ.get("QM_VERSION", "")


def require_private_netns():
    """Refuse to run outside a private network namespace."""
    outer = os.environ.get("QM_NETNS_OUTER")
    if not outer or os.readlink("/proc/self/ns/net") == outer:
        sys.exit("this test must run under tests/netns-run")


def built(relative):
    """Path of a file in the build tree, e.g. built('src/upload/upnp-upload')."""
    return os.path.join(BUILD_DIR, relative)


# The programs under test.
UPLOAD = built("src/upload/upnp-upload")
MONITOR = built("src/event-monitor/upnp-event-monitor")


def xml_escape(text):
    """Text as XML character data or an attribute value in double quotes."""
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def wait_until(condition, what, timeout=DEADLINE, interval=0.02):
    """Polls condition() until it returns something true; fails after timeout."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


class _Stream:
    """Collects one pipe of a child in a thread, so the child never blocks."""

    def __init__(self, pipe):
        self._data = bytearray()
        self._cond = threading.Condition()
        self._closed = False
        self._thread = threading.Thread(target=self._pump, args=(pipe,), daemon=True)
        self._thread.start()

    def _pump(self, pipe):
        while True:
            try:
                chunk = pipe.read1(65536) if hasattr(pipe, "read1") else pipe.read(65536)
            except OSError:
                # A pseudo-terminal whose other side has closed.
                chunk = b""
            with self._cond:
                if not chunk:
                    self._closed = True
                    self._cond.notify_all()
                    return
                self._data += chunk
                self._cond.notify_all()

    def data(self):
        with self._cond:
            return bytes(self._data)

    def wait_for(self, test, timeout):
        """Waits until test(data) is true; returns its value or None on time-out/EOF."""
        end = time.monotonic() + timeout
        with self._cond:
            while True:
                value = test(bytes(self._data))
                if value:
                    return value
                left = end - time.monotonic()
                if left <= 0 or self._closed:
                    return test(bytes(self._data)) or None
                self._cond.wait(min(left, 0.5))

    def join(self, timeout):
        self._thread.join(timeout)


def _matcher(pattern):
    if callable(pattern):
        return pattern
    if isinstance(pattern, str):
        pattern = pattern.encode()
    if isinstance(pattern, re.Pattern):
        return lambda data: pattern.search(data)
    return lambda data: pattern in data


def _pseudo_terminal(rows, columns):
    """(our side, the child's side) of a new pseudo-terminal of that size."""
    ours, theirs = os.openpty()
    fcntl.ioctl(theirs, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    return ours, theirs


class Process:
    """A child process with its standard output and error collected.

    leak_check=False turns LeakSanitizer off for it: used for fixtures, whose
    leaks are not what a test is about. terminal=(rows, columns) puts its
    standard output and error on one pseudo-terminal of that size, as in a
    terminal window: stdout and stderr are then both what it wrote there.
    """

    def __init__(self, argv, env=None, cwd=None, leak_check=True, name=None, terminal=None):
        full_env = dict(os.environ)
        if env:
            full_env.update(env)
        if not leak_check:
            asan = full_env.get("ASAN_OPTIONS", "")
            full_env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"
        self.argv = [str(a) for a in argv]
        self.name = name or os.path.basename(self.argv[0])
        self.terminal = terminal
        if terminal is None:
            self.proc = subprocess.Popen(
                self.argv, env=full_env, cwd=cwd,
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self._out = _Stream(self.proc.stdout)
            self._err = _Stream(self.proc.stderr)
            return
        ours, theirs = _pseudo_terminal(*terminal)
        try:
            self.proc = subprocess.Popen(self.argv, env=full_env, cwd=cwd,
                                         stdin=subprocess.PIPE, stdout=theirs, stderr=theirs)
        except BaseException:
            os.close(ours)
            raise
        finally:
            os.close(theirs)
        self._terminal = os.fdopen(ours, "rb", buffering=0)
        self._out = self._err = _Stream(self._terminal)

    @property
    def stdout(self):
        return self._out.data()

    @property
    def stderr(self):
        return self._err.data()

    def describe(self):
        return "%s (%s)\n--- stdout ---\n%s\n--- stderr ---\n%s" % (
            self.name, " ".join(self.argv),
            self.stdout.decode(errors="replace")[-4000:],
            self.stderr.decode(errors="replace")[-4000:])

    def wait_for(self, pattern, stream="stdout", timeout=DEADLINE):
        """Waits until the stream matches pattern (bytes, str, regex or callable)."""
        source = self._out if stream == "stdout" else self._err
        found = source.wait_for(_matcher(pattern), timeout)
        if not found:
            raise AssertionError("%s: never saw %r on %s\n%s" % (
                self.name, pattern, stream, self.describe()))
        return found

    def send(self, line):
        """Writes one command line to the child's standard input."""
        if isinstance(line, str):
            line = line.encode()
        self.proc.stdin.write(line.rstrip(b"\n") + b"\n")
        self.proc.stdin.flush()

    def signal(self, signum):
        self.proc.send_signal(signum)

    def wait(self, timeout=DEADLINE):
        """Waits for the exit and returns the status; fails on time-out."""
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("%s did not exit within %.0f s\n%s" % (
                self.name, timeout, self.describe()))
        self._out.join(5)
        self._err.join(5)
        return status

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        """Ends the child if it still runs: SIGTERM, then SIGKILL."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._out.join(5)
        self._err.join(5)
        for pipe in (self.proc.stdin, self.proc.stdout, self.proc.stderr, getattr(self, "_terminal", None)):
            try:
                if pipe is not None:
                    pipe.close()
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def sanitizer_reports(data):
    """Sanitizer findings in a child's standard error, if any."""
    text = data.decode(errors="replace") if isinstance(data, bytes) else data
    marks = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")
    return [line for line in text.splitlines() if any(m in line for m in marks)]


def tcp_rows(pid):
    """The rows of /proc/net/tcp of the process's own sockets."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    with open("/proc/%d/net/tcp" % pid) as tcp:
        rows = [line.split() for line in list(tcp)[1:]]
    # Read while it changes, the table can give a socket twice.
    return list({row[9]: row for row in rows if row[9] in inodes}.values())


def add_veth(name_a, addr_a, name_b, addr_b):
    """Adds a veth pair to the current (private) namespace, both ends up.

    addr_* are CIDR strings such as '10.77.0.1/24' or 'fd00::1/64', a list
    of them (dual stack), or None for an end with IPv6's link-local address
    alone. IPv6 addresses skip duplicate detection, so that they are usable
    at once. The addresses exist only inside this namespace.
    """
    require_private_netns()
    ip = ["ip"]
    subprocess.run(ip + ["link", "add", name_a, "type", "veth", "peer", "name", name_b], check=True)
    for name, addrs in ((name_a, addr_a), (name_b, addr_b)):
        if addrs is None:
            addrs = []
        elif isinstance(addrs, str):
            addrs = [addrs]
        _sysctl("net/ipv6/conf/%s/accept_dad" % name, "0")
        for addr in addrs:
            extra = ["nodad"] if ":" in addr else []
            subprocess.run(ip + ["addr", "add", addr, "dev", name] + extra, check=True)
        subprocess.run(ip + ["link", "set", name, "multicast", "on"], check=True)
        subprocess.run(ip + ["link", "set", name, "up"], check=True)


def _sysctl(key, value):
    """Sets a sysctl of this namespace where the kernel has it."""
    try:
        with open("/proc/sys/" + key, "w") as f:
            f.write(value)
    except OSError:
        pass


SSDP_GROUP = "239.255.255.250"
SSDP_PORT = 1900


def interface_ipv4(interface):
    """The IPv4 address of an interface of the current namespace."""
    if interface == "lo":
        return "127.0.0.1"
    out = subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", interface],
                         check=True, capture_output=True, text=True).stdout
    return re.search(r"inet (\d+\.\d+\.\d+\.\d+)", out).group(1)


def interface_ipv6(interface, scope="global"):
    """An IPv6 address of an interface of the current namespace, of scope
    'global' (also unique-local) or 'link', without zone; None when it has
    none (yet)."""
    if interface == "lo":
        return "::1"
    out = subprocess.run(["ip", "-6", "-o", "addr", "show", "dev", interface, "scope", scope],
                         check=True, capture_output=True, text=True).stdout
    found = re.search(r"inet6 ([0-9a-f:]+)/", out)
    return found.group(1) if found else None


def url_host(ip):
    """The host of a URL for an address: IPv6 in brackets."""
    return "[%s]" % ip if ":" in ip else ip


def ssdp_headers(data):
    """The headers of an SSDP message, names in lower case."""
    headers = {}
    for line in data.decode(errors="replace").split("\r\n")[1:]:
        name, sep, value = line.partition(":")
        if sep:
            headers[name.strip().lower()] = value.strip()
    return headers


class SsdpWatch:
    """Records the SSDP multicast messages on some interfaces, in a thread.

    Each message is kept as (monotonic time, source address, start line,
    headers); wait_for() waits until a test over them holds.
    """

    def __init__(self, addresses=("127.0.0.1",)):
        require_private_netns()
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # Many devices announce at once: room enough that none is dropped.
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
        self._sock.bind((SSDP_GROUP, SSDP_PORT))
        for address in addresses:
            self._sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                                  socket.inet_aton(SSDP_GROUP) + socket.inet_aton(address))
        self._messages = []
        self._cond = threading.Condition()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        while True:
            try:
                # (host, port), or for IPv6 (host, port, flow, scope).
                data, (source, *_) = self._sock.recvfrom(65536)
            except OSError:
                return
            start = data.split(b"\r\n", 1)[0].decode(errors="replace")
            with self._cond:
                self._messages.append((time.monotonic(), source, start, ssdp_headers(data)))
                self._cond.notify_all()

    def messages(self):
        with self._cond:
            return list(self._messages)

    def wait_for(self, test, what, timeout=DEADLINE):
        """Waits until test(messages) is true; returns its value."""
        end = time.monotonic() + timeout
        with self._cond:
            while True:
                value = test(self._messages)
                if value:
                    return value
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
                self._cond.wait(min(left, 0.5))

    def wait_for_alive(self, wanted, key, since=0.0, timeout=DEADLINE):
        """Waits until an ssdp:alive has come since then for each of wanted,
        a set of key(source, headers) values."""
        def all_seen(messages):
            return set(wanted) <= {key(source, headers) for when, source, _, headers in messages
                                   if when >= since and headers.get("nts") == "ssdp:alive"}
        self.wait_for(all_seen, "an SSDP alive for each of %s" % sorted(wanted), timeout)

    def close(self):
        self._sock.close()


def main():
    """unittest entry point for a test script; prints a closing count line."""
    require_private_netns()
    program = unittest.main(exit=False, verbosity=2)
    result = program.result

    def test_id(test):
        # A failed subtest counts once, as the test it belongs to.
        return getattr(test, "test_case", test).id()
    failed = len({test_id(test) for test, _ in result.failures + result.errors})
    skipped = len({test_id(test) for test, _ in result.skipped})
    passed = max(result.testsRun - failed - skipped, 0)
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    sys.exit(0 if result.wasSuccessful() else 1)
