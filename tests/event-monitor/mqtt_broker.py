# SPDX-License-Identifier: GPL-2.0-or-later
"""Debian's mosquitto as the broker of the monitor's MQTT tests.

    broker = Broker()                          # plain, on a free port of loopback
    broker = Broker(users={"monitor": "pw"})   # a password file
    broker = Broker(tls=True)                  # mqtts, with a CA made here
    broker.retained("upnp/#")                  # {topic: payload}, as a reader sees it
    broker.wait_retained("upnp/#", lambda r: ...)
    broker.stop(); broker.start()              # the same port, nothing retained

Everything runs in the test's own network namespace, on 127.0.0.1.
"""

import os
import socket
import subprocess
import tempfile

import harness


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_ca(folder):
    """A CA, and a certificate it signed for localhost; their paths."""
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr = os.path.join(folder, "server.key"), os.path.join(folder, "server.csr")
    cert, ext = os.path.join(folder, "server.pem"), os.path.join(folder, "san.ext")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=quillmesh test CA", "-keyout", ca_key, "-out", ca], **quiet)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                    "-keyout", key, "-out", csr], **quiet)
    with open(ext, "w") as out:
        out.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
                    "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", cert], **quiet)
    return ca, cert, key


class Broker:
    def __init__(self, users=None, tls=False):
        self.dir = tempfile.mkdtemp(prefix="monitor-mqtt-")
        self.port = free_port()
        self.users = dict(users or {})
        self.tls = tls
        lines = ["listener %d 127.0.0.1" % self.port, "persistence false",
                 # Started as root, mosquitto would become its own user,
                 # who cannot read this folder.
                 "user root"]
        if self.users:
            passwords = os.path.join(self.dir, "passwords")
            for i, (user, password) in enumerate(self.users.items()):
                subprocess.run(["mosquitto_passwd", "-b"] + (["-c"] if i == 0 else []) +
                               [passwords, user, password], check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            lines += ["allow_anonymous false", "password_file " + passwords]
        else:
            lines.append("allow_anonymous true")
        if tls:
            self.ca, cert, key = make_ca(self.dir)
            lines += ["cafile " + self.ca, "certfile " + cert, "keyfile " + key]
        self.config = os.path.join(self.dir, "mosquitto.conf")
        with open(self.config, "w") as out:
            out.write("\n".join(lines) + "\n")
        self.process = None
        self.start()

    def url(self, user=None, prefix="test"):
        scheme = "mqtts" if self.tls else "mqtt"
        host = "localhost" if self.tls else "127.0.0.1"
        return "%s://%s%s:%d/%s" % (scheme, user + "@" if user else "", host, self.port, prefix)

    def start(self):
        self.process = harness.Process(["mosquitto", "-c", self.config], name="mosquitto",
                                       leak_check=False)
        harness.wait_until(self._listening, "mosquitto listening on %d" % self.port)

    def _listening(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), 0.2).close()
            return True
        except OSError:
            return False

    def stop(self):
        if self.process is not None:
            self.process.stop()
            self.process = None

    def _client_args(self):
        args = ["-h", "localhost" if self.tls else "127.0.0.1", "-p", str(self.port)]
        if self.users:
            user, password = next(iter(self.users.items()))
            args += ["-u", user, "-P", password]
        if self.tls:
            args += ["--cafile", self.ca]
        return args

    def retained(self, topics):
        """Every retained message under the filter: {topic: payload (bytes)}."""
        # Each message as TOPIC TAB PAYLOAD-LENGTH TAB PAYLOAD, so that any
        # payload reads back whole (a topic level has its tabs encoded).
        result = subprocess.run(
            ["mosquitto_sub"] + self._client_args() +
            ["-t", topics, "--retained-only", "-W", "1", "-N", "-F", "%t\\t%l\\t%p"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
        data, found = result.stdout, {}
        while data:
            topic, length, rest = data.split(b"\t", 2)
            found[topic.decode()] = rest[:int(length)]
            data = rest[int(length):]
        return found

    def wait_retained(self, topics, condition, what="the retained messages"):
        last = {}

        def met():
            last.clear()
            last.update(self.retained(topics))
            return condition(last)
        try:
            harness.wait_until(met, what)
        except AssertionError as error:
            raise AssertionError("%s; retained: %r" % (error, last)) from None
        return dict(last)
