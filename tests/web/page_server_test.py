"""rp2350-emu --web running the real image, driven by Python's own HTTP
client (http.client) and plain sockets: the page and its vendor files are
served and nothing else, other sites and other host names are refused, the
page's commands are bounded and a bad one leaves the run going, pages that
come and go abruptly cost nothing lasting, and the server is on loopback
only."""

import http.client
import json
import os
import re
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

EMULATOR = os.environ.get("RP2350_EMU", "")
IMAGE_DIR = os.environ.get("VESKAR_IMAGE_DIR", "")
ELF = os.path.join(IMAGE_DIR, "veskar.elf")
SOURCE_DIR = os.environ.get("VESKAR_SOURCE_DIR", "")
VENDOR_DIR = os.environ.get("VESKAR_WEB_VENDOR_DIR", "")
PAGE_DIR = os.path.join(SOURCE_DIR, "emulator", "web", "page")

PAGE_ADDRESS = re.compile(rb"page on http://([0-9.]+):(\d+)/")
STARTUP_TIMEOUT = 20
# Each request, and each wait for an event.
REQUEST_TIMEOUT = 10
# The largest command and the largest body the server reads (page_command.h,
# page_server.h).
COMMAND_MAX = 256
BODY_MAX = 4 * COMMAND_MAX
FOREIGN_ORIGIN = "http://evil.example"
# What is read of an event stream a plain request opened.
STREAM_PEEK = 4096
# A chunked command body far over the bound, sent in chunks of CHUNK bytes.
CHUNKED_BODY = 64 << 20
CHUNK = 64 << 10
# Pages the server serves at once (page_server.h).
STREAMS_MAX = 32
# Pages open at once in the stress test, and how many times they come and go.
STREAMS_AT_ONCE = 20
STREAM_ROUNDS = 5
# Resident memory the emulator may gain over the stress test or a refused
# body: a page's stream is a few kilobytes, a command body at most 1 KiB; a
# leak of a stream's buffers or a thread each round, or a body read whole,
# would show, and the console it keeps is bounded at 8 MiB.
RSS_MARGIN_KIB = 32 * 1024
# Stream ends are noticed at the next write (a status event goes out at
# least every 100 ms, a comment every second when there is no news).
STREAM_END_NOTICED = 3.0


def setUpModule():
    # A missing emulator, image or page is a failure, never a skip.
    for what, path in (("rp2350-emu", EMULATOR), ("image", ELF), ("page folder", PAGE_DIR),
                       ("vendor folder", VENDOR_DIR)):
        if not path or not os.path.exists(path):
            raise AssertionError(f"{what} not found: {path!r}")


def memory_kib(pid, field="VmRSS"):
    """VmRSS (resident now) or VmHWM (the most ever resident)."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} in /proc/PID/status")


class WebEmulator:
    """rp2350-emu --web on a port the system picks, in real time; its
    console goes to a file nobody has to read."""

    def __init__(self):
        self.console = tempfile.TemporaryFile()
        # Under AddressSanitizer freed memory waits in a quarantine (256 MB
        # by default) before it is reused, which reads as growth; a small
        # one keeps the memory checks about the server, not the sanitizer.
        environment = dict(os.environ)
        environment["ASAN_OPTIONS"] = ":".join(
            filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=4"]))
        self.process = subprocess.Popen([EMULATOR, "--web", "0", ELF], env=environment,
                                        stdout=self.console, stderr=subprocess.PIPE)
        self.stderr = b""
        self.host = self.port = None
        deadline = time.monotonic() + STARTUP_TIMEOUT
        while self.port is None and time.monotonic() < deadline:
            line = self.process.stderr.readline()
            if not line:
                break
            self.stderr += line
            match = PAGE_ADDRESS.search(line)
            if match:
                self.host, self.port = match.group(1).decode(), int(match.group(2))
        if self.port is None:
            self.process.kill()
            raise AssertionError(f"the emulator never said where its page is: {self.stderr!r}")

    @property
    def own(self):
        return f"{self.host}:{self.port}"

    def connection(self):
        return http.client.HTTPConnection(self.host, self.port, timeout=REQUEST_TIMEOUT)

    def request(self, method, path, body=None, headers=None, host=None):
        """Status, headers and body of one request; `host` replaces the Host
        header the client would send."""
        connection = self.connection()
        try:
            connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            connection.putheader("Host", host or self.own)
            for name, value in (headers or {}).items():
                connection.putheader(name, value)
            if body is not None:
                connection.putheader("Content-Length", str(len(body)))
            connection.endheaders(body)
            response = connection.getresponse()
            content_type = response.getheader("Content-Type", "")
            # An event stream that was let in never ends: its first bytes.
            if content_type.startswith("text/event-stream"):
                return response.status, content_type, response.read1(STREAM_PEEK)
            return response.status, content_type, response.read()
        finally:
            connection.close()

    def command(self, text, headers=None, host=None):
        status, kind, body = self.request("POST", "/command", text.encode(), headers, host)
        return status, kind, body

    def alive(self):
        return self.process.poll() is None

    def finish(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.stderr += self.process.stderr.read()
        self.process.stderr.close()
        self.console.close()


class EventStream:
    """One page's /events, read event by event."""

    def __init__(self, emulator, headers=None):
        self.connection = emulator.connection()
        self.connection.request("GET", "/events", headers=headers or {})
        self.response = self.connection.getresponse()
        if self.response.status != 200:
            raise AssertionError(f"/events answered {self.response.status}: {self.response.read()[:200]!r}")

    def next(self, wanted):
        """The data (parsed) of the next event named `wanted`."""
        name, data = None, []
        deadline = time.monotonic() + REQUEST_TIMEOUT
        while time.monotonic() < deadline:
            line = self.response.readline()
            if not line:
                raise AssertionError(f"the stream ended while waiting for {wanted}")
            line = line.rstrip(b"\r\n")
            if line.startswith(b"event: "):
                name = line[len(b"event: "):].decode()
            elif line.startswith(b"data: "):
                data.append(line[len(b"data: "):])
            elif not line:
                if name == wanted:
                    return json.loads(b"\n".join(data))
                name, data = None, []
        raise AssertionError(f"no {wanted} event within {REQUEST_TIMEOUT} s")

    def status_until(self, accept):
        """The first status event `accept` takes."""
        deadline = time.monotonic() + REQUEST_TIMEOUT
        while time.monotonic() < deadline:
            status = self.next("status")
            if accept(status):
                return status
        raise AssertionError(f"no status event as wanted within {REQUEST_TIMEOUT} s")

    def close(self):
        self.connection.close()


class PageServerTest(unittest.TestCase):
    def setUp(self):
        self.emulator = WebEmulator()
        self.addCleanup(self.emulator.finish)

    def assert_run_goes_on(self):
        """A fresh page sees virtual time advance and console bytes come."""
        stream = EventStream(self.emulator)
        try:
            first = stream.next("status")
            later = stream.status_until(
                lambda s: s["t"] > first["t"] + 1.0 and s["console_bytes"] > first["console_bytes"])
            self.assertFalse(later["paused"])
        finally:
            stream.close()
        self.assertTrue(self.emulator.alive())

    def test_the_page_and_its_vendor_files_are_served(self):
        for path, file, kind in (
                ("/", os.path.join(PAGE_DIR, "index.html"), "text/html"),
                ("/main.js", os.path.join(PAGE_DIR, "main.js"), "text/javascript"),
                ("/style.css", os.path.join(PAGE_DIR, "style.css"), "text/css"),
                ("/vendor/xterm/css/xterm.css",
                 os.path.join(VENDOR_DIR, "@xterm", "xterm", "css", "xterm.css"), "text/css"),
                ("/vendor/uplot/dist/uPlot.min.css",
                 os.path.join(VENDOR_DIR, "uplot", "dist", "uPlot.min.css"), "text/css")):
            with self.subTest(path=path):
                status, content_type, body = self.emulator.request("GET", path)
                self.assertEqual(status, 200)
                self.assertTrue(content_type.startswith(kind), content_type)
                with open(file, "rb") as f:
                    self.assertEqual(body, f.read())

    def test_nothing_outside_the_page_is_served(self):
        with open(os.path.join(SOURCE_DIR, "README.md"), "rb") as f:
            readme = f.read()
        with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), "rb") as f:
            cmake = f.read()
        # The repository's README.md is three folders above the page's, and
        # /etc/passwd a few more; the vendor packages are deeper still.
        steps = {
            "plain": "../",
            "encoded dots": "%2e%2e/",
            "encoded capitals": "%2E%2E/",
            "one dot encoded": ".%2e/",
            "encoded slash": "..%2f",
            "all encoded": "%2e%2e%2f",
            "double-encoded": "%252e%252e%252f",
            "double-encoded dots": "%252e%252e/",
            "backslash": "..\\",
            "encoded backslash": "..%5c",
            "overlong UTF-8 dots": "%c0%ae%c0%ae/",
        }
        paths = []
        for name, step in steps.items():
            for depth in (1, 3, 5, 8):
                for target in ("README.md", "etc/passwd"):
                    paths.append((name, "/" + step * depth + target))
                    paths.append((name + " in vendor", "/vendor/xterm/" + step * depth + target))
                    paths.append((name + " after a folder", "/vendor/" + step * depth + target))
        paths += [
            ("vendor package name", "/vendor/../../../README.md"),
            ("vendor package as ..", "/vendor/%2e%2e/%2e%2e/%2e%2e/README.md"),
            ("dot segment", "/./index.html/../../../../README.md"),
            ("NUL", "/index.html%00/../../../README.md"),
            ("NUL after name", "/../../../README.md%00.html"),
            ("hidden", "/.%2e/.%2e/.%2e/CMakeLists.txt"),
            ("absolute", "//work/README.md"),
            ("encoded absolute", "/%2fetc%2fpasswd"),
        ]
        for name, path in paths:
            with self.subTest(kind=name, path=path):
                status, _, body = self.emulator.request("GET", path)
                self.assertIn(status, (400, 403, 404), body[:200])
                self.assertNotIn(readme[:200], body)
                self.assertNotIn(cmake[:200], body)
                self.assertNotIn(b"root:x:0:0", body)
        self.assertTrue(self.emulator.alive())

    def test_other_sites_and_other_host_names_are_refused(self):
        foreign = {"Origin": FOREIGN_ORIGIN}
        own_origin = {"Origin": f"http://{self.emulator.own}"}
        # A rebinding attacker's name: the Origin is the attacker's page's,
        # which is also what the Host says.
        rebinding_host = f"evil.example:{self.emulator.port}"
        rebinding = {"Origin": f"http://{rebinding_host}"}
        for name, method, path, body, headers, host in (
                ("foreign origin, events", "GET", "/events", None, foreign, None),
                ("foreign origin, command", "POST", "/command", b"pause", foreign, None),
                ("foreign origin, page", "GET", "/", None, foreign, None),
                ("foreign host, events", "GET", "/events", None, {}, rebinding_host),
                ("foreign host, command", "POST", "/command", b"pause", {}, rebinding_host),
                ("foreign host, page", "GET", "/", None, {}, rebinding_host),
                ("rebinding, events", "GET", "/events", None, rebinding, rebinding_host),
                ("rebinding, command", "POST", "/command", b"pause", rebinding, rebinding_host),
                ("null origin, command", "POST", "/command", b"pause", {"Origin": "null"}, None),
                ("other port, command", "POST", "/command", b"pause",
                 {"Origin": f"http://{self.emulator.host}:{self.emulator.port + 1}"}, None)):
            with self.subTest(name):
                status, _, reply = self.emulator.request(method, path, body, headers, host)
                self.assertEqual(status, 403, reply[:200])
                self.assertNotIn(b"event:", reply)
        # None of the refused pauses was carried out.
        self.assert_run_goes_on()

        # The page itself, by its address and by the name localhost.
        status, _, reply = self.emulator.command("sensor", own_origin)
        self.assertEqual(status, 200, reply)
        self.assertTrue(json.loads(reply)["ok"])
        localhost = f"localhost:{self.emulator.port}"
        status, _, reply = self.emulator.command("sensor", {"Origin": f"http://{localhost}"}, localhost)
        self.assertEqual(status, 200, reply)
        stream = EventStream(self.emulator, own_origin)
        try:
            self.assertEqual(stream.response.status, 200)
            self.assertIn("text/event-stream", stream.response.getheader("Content-Type"))
            self.assertIn("t", stream.next("status"))
        finally:
            stream.close()

    def test_oversize_and_malformed_commands_are_refused_and_the_run_goes_on(self):
        # Over the body bound: refused unread.
        for size in (BODY_MAX + 1, 64 * 1024):
            with self.subTest(size=size):
                status, _, reply = self.emulator.command("sensor " + "x" * (size - 7))
                self.assertEqual(status, 413, reply[:200])
        # A body that does not state its length is refused before it is
        # read: chunked, however long, or running to the connection's end.
        before = memory_kib(self.emulator.process.pid, "VmHWM")
        refusal = self.raw_post(b"Transfer-Encoding: chunked\r\n",
                                b"%x\r\n%s\r\n" % (CHUNK, b"x" * CHUNK), CHUNKED_BODY // CHUNK,
                                b"0\r\n\r\n")
        self.assertRegex(refusal, rb"^HTTP/1.1 41[13] ")
        peak = memory_kib(self.emulator.process.pid, "VmHWM")
        self.assertLess(peak, before + RSS_MARGIN_KIB,
                        f"VmHWM {before} kB before a chunked body of {CHUNKED_BODY >> 20} MiB, {peak} kB after")
        refusal = self.raw_post(b"", b"pause", 1)
        self.assertRegex(refusal, rb"^HTTP/1.1 411 ")
        # Within the body bound but longer than a command, and malformed.
        for text, said in (("sensor " + "x" * COMMAND_MAX, "longer than"),
                           ("jump 3", "unknown command"),
                           ("", "empty"),
                           ("pause\nreset", "printable"),
                           ("speed 7", "speed"),
                           ("sensor humidity 61\x00", "printable"),
                           ("step now", "no value")):
            with self.subTest(text=text[:40]):
                status, content_type, reply = self.emulator.command(text)
                self.assertEqual(status, 400, reply)
                self.assertTrue(content_type.startswith("application/json"), content_type)
                answer = json.loads(reply)
                self.assertIs(answer["ok"], False)
                self.assertIn(said, answer["line"])
                self.assertNotIn("\n", answer["line"])
        # A sensor line the sensor refuses: refused by the run, which goes on.
        # The request itself was fine (200, so a browser logs no failed
        # load); the answer says no, with the sensor's state as it stands.
        status, _, reply = self.emulator.command("sensor humidity lots")
        self.assertEqual(status, 200, reply)
        answer = json.loads(reply)
        self.assertIs(answer["ok"], False)
        self.assertEqual(answer["sensor"]["humidity"], 45.0)
        self.assert_run_goes_on()
        # And a good command is still carried out.
        status, _, reply = self.emulator.command("sensor humidity 61")
        self.assertEqual(status, 200, reply)
        self.assertIs(json.loads(reply)["ok"], True)

    def raw_post(self, headers, piece, pieces, end=b""):
        """The start of the reply to a POST /command with `headers` whose
        body is `piece` `pieces` times and then `end`, sent as long as the
        server reads."""
        s = socket.create_connection((self.emulator.host, self.emulator.port), timeout=REQUEST_TIMEOUT)
        try:
            s.sendall(f"POST /command HTTP/1.1\r\nHost: {self.emulator.own}\r\n".encode() + headers + b"\r\n")
            try:
                for _ in range(pieces):
                    s.sendall(piece)
                s.sendall(end)
            except OSError:
                pass  # refused and closed before the body ended: as it should
            return s.recv(4096)
        finally:
            s.close()

    def test_pages_that_come_and_go_abruptly_cost_nothing_lasting(self):
        warm = EventStream(self.emulator)
        warm.next("status")
        warm.close()
        time.sleep(STREAM_END_NOTICED)
        before = None
        request = (f"GET /events HTTP/1.1\r\nHost: {self.emulator.own}\r\n"
                   "Accept: text/event-stream\r\n\r\n").encode()
        for round_number in range(STREAM_ROUNDS):
            sockets = []
            for _ in range(STREAMS_AT_ONCE):
                s = socket.create_connection((self.emulator.host, self.emulator.port), timeout=REQUEST_TIMEOUT)
                s.sendall(request)
                sockets.append(s)
            for i, s in enumerate(sockets):
                received = b""
                while b"event: status" not in received:
                    chunk = s.recv(65536)
                    self.assertTrue(chunk, f"round {round_number}, stream {i} ended: {received[:200]!r}")
                    received += chunk
                self.assertTrue(received.startswith(b"HTTP/1.1 200"), received[:200])
            # Mid-stream: a reset for half of them, an orderly close for
            # the others.
            for i, s in enumerate(sockets):
                if i % 2 == 0:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                s.close()
            time.sleep(STREAM_END_NOTICED)
            self.assertTrue(self.emulator.alive(), self.emulator.stderr)
            # The first round starts the server's threads and fills the
            # allocator's caches; what the later ones leave behind would
            # keep on growing.
            if before is None:
                before = memory_kib(self.emulator.process.pid)
        self.assert_run_goes_on()
        after = memory_kib(self.emulator.process.pid)
        self.assertLess(after, before + RSS_MARGIN_KIB, f"VmRSS {before} kB before, {after} kB after")
        print(f"VmRSS {before} kB after the first of {STREAM_ROUNDS} rounds of {STREAMS_AT_ONCE} streams, {after} kB after")

    def test_pages_beyond_the_bound_are_refused_until_one_closes(self):
        streams = []
        try:
            for _ in range(STREAMS_MAX):
                streams.append(EventStream(self.emulator))
            status, _, reply = self.emulator.request("GET", "/events")
            self.assertEqual(status, 503, reply[:200])
            streams.pop().close()
            deadline = time.monotonic() + STREAM_END_NOTICED
            while status != 200 and time.monotonic() < deadline:
                time.sleep(0.2)
                status, _, reply = self.emulator.request("GET", "/events")
            self.assertEqual(status, 200, reply[:200])
        finally:
            for stream in streams:
                stream.close()
        time.sleep(STREAM_END_NOTICED)
        self.assert_run_goes_on()

    def test_the_server_is_on_loopback_only(self):
        self.assertEqual(self.emulator.host, "127.0.0.1")
        # Another address of this machine (still loopback, so the probe
        # stays on this machine): nothing listens there.
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.2", self.emulator.port), timeout=2).close()
        # The kernel's own table: one listening socket on the port, bound to
        # 127.0.0.1, none on IPv6.
        listening = []
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    address, port = fields[1].rsplit(":", 1)
                    if int(port, 16) == self.emulator.port and fields[3] == "0A":
                        listening.append((table, address))
        self.assertEqual(listening, [("/proc/net/tcp", "0100007F")])


class SpeedCommands(unittest.TestCase):
    def test_speed_commands_do_not_move_the_run_ahead_of_the_wall_clock(self):
        """A new speed takes the run on from where the wall clock is: a
        stream of "speed 1" for two seconds leaves the run at real time
        (each used to give it 10-13 ms ahead)."""
        process = subprocess.Popen([EMULATOR, "--web", "0", "--stats", ELF],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            host, port = PAGE_ADDRESS.search(process.stderr.readline()).groups()
            own = f"{host.decode()}:{int(port)}"
            started = time.monotonic()
            connection = http.client.HTTPConnection(host.decode(), int(port), timeout=REQUEST_TIMEOUT)
            commands = 0
            while time.monotonic() - started < 2:
                connection.request("POST", "/command", body=b"speed 1",
                                   headers={"Host": own, "Origin": f"http://{own}"})
                self.assertIn(b'"ok":true', connection.getresponse().read())
                commands += 1
            connection.close()
            process.send_signal(signal.SIGINT)
            stopped = time.monotonic()
            err = process.communicate(timeout=30)[1].decode()
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        self.assertGreater(commands, 20)
        virtual = float(re.search(r"virtual time\s+([0-9.]+) s", err).group(1))
        # The page was served from the run's start: the run cannot have done
        # more virtual time than the wall clock allowed (a little slack for
        # the signal's way to the run).
        self.assertLess(virtual, stopped - started + 0.1, f"{commands} commands\n{err}")


if __name__ == "__main__":
    unittest.main()
