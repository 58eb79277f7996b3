"""rp2350-emu held to its input bounds, black-box: the real emulator and the
real image against our own clients (pipes and plain sockets on loopback).
A feed or a client past a bound is refused or held back with one line or one
status; the run keeps its pace, its limits and Ctrl-C, and its memory stays
bounded."""

import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

EMULATOR = os.environ.get("RP2350_EMU", "")
IMAGE_DIR = os.environ.get("VESKAR_IMAGE_DIR", "")
ELF = os.path.join(IMAGE_DIR, "veskar.elf")

STARTUP_TIMEOUT = 20
# Under AddressSanitizer freed memory waits in a quarantine before reuse,
# which reads as growth: a small one keeps the figures about the program.
ENVIRONMENT = dict(os.environ, ASAN_OPTIONS=":".join(
    filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=4"])))
# Peak resident memory a flooded run (or one given what is no image) may reach (a plain run takes about
# 35 MiB, under AddressSanitizer a few times that); the unbounded reader
# grew by about 130 MB a second.
FLOOD_PEAK_KIB = 400 * 1024
# Growth an attack on a running emulator may cause: the page server's head
# bound is 16 KiB a connection (request_head.h), gdb's read at most 64 KiB.
ATTACK_GROWTH_KIB = 48 * 1024
# The bounds the README states.
HEAD_FIELDS_MAX = 64
CONNECTIONS_MAX = 256
HEAD_TIME = 2.0


def setUpModule():
    for what, path in (("rp2350-emu", EMULATOR), ("image", ELF)):
        if not path or not os.path.exists(path):
            raise AssertionError(f"{what} not found: {path!r}")


def memory_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} for {pid}")


def run_to_end(arguments, stdin=None, timeout=60, memory_limit_kib=None):
    """Exit status, stdout, stderr, wall seconds and resource usage (its
    ru_maxrss: peak memory in KiB) of one emulator run. A run still going at
    `timeout`, or resident past `memory_limit_kib`, is killed: a broken bound
    fails the test without taking the machine's memory."""
    start = time.monotonic()
    process = subprocess.Popen([EMULATOR, *arguments], stdin=stdin, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=ENVIRONMENT)
    outputs = {}
    done = threading.Event()

    def watch_memory():
        while not done.wait(0.05):
            try:
                if memory_kib(process.pid, "VmRSS") > memory_limit_kib:
                    process.kill()
                    return
            except (OSError, AssertionError):
                return

    if memory_limit_kib:
        threading.Thread(target=watch_memory, daemon=True).start()

    def read(name, stream):
        outputs[name] = stream.read()

    if stdin is not None and stdin is not subprocess.PIPE:
        stdin.close()  # the child has its own copy

    readers = [threading.Thread(target=read, args=(name, stream))
               for name, stream in (("out", process.stdout), ("err", process.stderr))]
    for reader in readers:
        reader.start()
    timer = threading.Timer(timeout, process.kill)
    timer.start()
    try:
        _, status, usage = os.wait4(process.pid, 0)
    finally:
        timer.cancel()
        done.set()
    wall = time.monotonic() - start
    for reader in readers:
        reader.join()
    process.stdout.close()
    process.stderr.close()
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, outputs["out"], outputs["err"], wall, usage


class Child:
    """An emulator run in the background that names its port on stderr."""

    def __init__(self, arguments, pattern):
        self.process = subprocess.Popen([EMULATOR, *arguments], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, env=ENVIRONMENT)
        self.stderr = b""
        self.lock = threading.Lock()
        self.port = None
        deadline = time.monotonic() + STARTUP_TIMEOUT
        while self.port is None and time.monotonic() < deadline:
            line = self.process.stderr.readline()
            if not line:
                break
            self.stderr += line
            match = re.search(pattern, line)
            if match:
                self.port = int(match.group(1))
        if self.port is None:
            self.process.kill()
            raise AssertionError(f"the emulator never named its port: {self.stderr!r}")
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for line in self.process.stderr:
            self.stderr += line

    def peak(self):
        return memory_kib(self.process.pid, "VmHWM")

    def wait(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"still running {timeout} s on: {self.stderr[-400:]!r}")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stderr.close()


def page_child(*extra):
    return Child(["--web", "0", *extra, ELF], rb"page on http://127\.0\.0\.1:(\d+)/")


def http_get(port, path="/", timeout=5.0, headers=""):
    """Status and whole reply of one GET on a fresh connection (the server
    closes every connection after its reply)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{headers}\r\n".encode())
        reply = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    match = re.match(rb"HTTP/1\.1 (\d+)", reply)
    return (int(match.group(1)) if match else None), reply


def send_and_status(port, head_bytes, timeout=10.0):
    """Sends `head_bytes` (a generator of chunks) and returns the status the
    server answered with, or None when it cut the connection first."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        try:
            for chunk in head_bytes:
                s.sendall(chunk)
        except (BrokenPipeError, ConnectionResetError):
            pass
        try:
            reply = s.recv(4096)
        except (ConnectionResetError, socket.timeout):
            return None
    match = re.match(rb"HTTP/1\.1 (\d+)", reply)
    return int(match.group(1)) if match else None


class ControlFeedTest(unittest.TestCase):
    def test_a_flood_of_commands_leaves_the_run_its_cycles_memory_and_ctrl_c(self):
        flood = subprocess.Popen(["yes", "humidity 55"], stdout=subprocess.PIPE)
        try:
            status, out, err, wall, usage = run_to_end(
                ["--fast", "--cycles", "5", "--control", ELF], stdin=flood.stdout, timeout=30,
                memory_limit_kib=FLOOD_PEAK_KIB)
        finally:
            flood.kill()
            flood.wait()
        self.assertEqual(status, 0, f"killed past {FLOOD_PEAK_KIB} KiB or 30 s?" + repr(err[-400:]))
        self.assertEqual(out.count(b"Humidity: 55.0%"), 4, "the cycles after the first read 55 %")
        self.assertIn(b"--control: commands arrive faster than the run takes them", err)
        peak = usage.ru_maxrss
        print(f"\n  --control flood: {wall:.2f} s, peak {peak} KiB", flush=True)
        self.assertLess(peak, FLOOD_PEAK_KIB)

        # Paced, Ctrl-C ends it at once.
        flood = subprocess.Popen(["yes", "temperature 30"], stdout=subprocess.PIPE)
        run = subprocess.Popen([EMULATOR, "--control", ELF], stdin=flood.stdout, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=ENVIRONMENT)
        flood.stdout.close()
        try:
            time.sleep(1.0)
            start = time.monotonic()
            run.send_signal(signal.SIGINT)
            self.assertEqual(run.wait(5), 0)
            self.assertLess(time.monotonic() - start, 1.0)
        finally:
            run.kill()
            flood.kill()
            run.wait()
            flood.wait()

    def test_a_line_without_end_is_refused_at_its_bound(self):
        process = subprocess.Popen([EMULATOR, "--control", ELF], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, env=ENVIRONMENT)
        try:
            process.stdin.write(b"humidity " + b"5" * (1 << 20) + b"\nhumidity 60\n")
            process.stdin.flush()
            lines = []
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and not (lines and b"sensor: humidity 60.0" in lines[-1]):
                line = process.stderr.readline()
                if not line:
                    break
                lines.append(line)
            self.assertEqual(lines, [b"rp2350-emu: --control: a line longer than 256 bytes, refused\n",
                                     b"rp2350-emu: sensor: humidity 60.0 %RH, temperature 23.4 \xc2\xb0C, "
                                     b"frame 60,0,23,4,87, fault none\n"])
            process.send_signal(signal.SIGINT)
            self.assertEqual(process.wait(5), 0)
        finally:
            process.kill()
            process.wait()
            process.stdin.close()
            process.stderr.close()


class FileBoundsTest(unittest.TestCase):
    def test_what_is_no_image_is_refused_at_once_with_one_line(self):
        with tempfile.TemporaryDirectory() as folder:
            huge = os.path.join(folder, "huge.elf")
            with open(huge, "wb") as f:
                f.truncate(1 << 30)  # sparse: takes no disk
            fifo = os.path.join(folder, "fifo.elf")
            os.mkfifo(fifo)
            scenario = os.path.join(folder, "items.yaml")
            with open(scenario, "w") as f:
                f.write("name: items\nsteps: [" + "0," * 5_000_000 + "0]\n")
            cases = (
                ("a directory", [folder], rb"cannot read the image: it is a directory"),
                ("/dev/zero", ["/dev/zero"], rb"cannot read the image: it is not a regular file"),
                ("a FIFO", [fifo], rb"cannot read the image: it is not a regular file"),
                ("a 1 GiB file", [huge], rb"cannot read the image: 1073741824 bytes, over the limit of 67108864"),
                ("a 10 MB scenario", ["--scenario", scenario, ELF],
                 rb"cannot read the scenario file: \d+ bytes, over the limit of 262144 bytes"),
            )
            for what, arguments, message in cases:
                with self.subTest(what):
                    status, out, err, wall, usage = run_to_end(arguments, timeout=10,
                                                               memory_limit_kib=FLOOD_PEAK_KIB)
                    self.assertEqual(status, 2, err)
                    self.assertEqual(err.count(b"\n"), 1, err)
                    self.assertRegex(err, message)
                    self.assertLess(wall, 1.0)


class GdbBoundsTest(unittest.TestCase):
    @staticmethod
    def packet(data):
        return b"$" + data + b"#" + f"{sum(data) & 0xff:02x}".encode()

    @staticmethod
    def reply(s, timeout):
        """The next whole packet's payload (acknowledgements skipped)."""
        s.settimeout(timeout)
        data = b""
        while True:
            match = re.search(rb"\$([^#]*)#[0-9a-f]{2}", data)
            if match:
                return match.group(1)
            chunk = s.recv(65536)
            if not chunk:
                raise AssertionError(f"the emulator closed the connection after {data[-200:]!r}")
            data += chunk

    def test_ctrl_c_behind_a_continue_and_a_packet_past_its_size(self):
        child = Child(["--fast", "--gdb", "0", ELF], rb"waiting for gdb on 127\.0\.0\.1:(\d+)")
        try:
            with socket.create_connection(("127.0.0.1", child.port), timeout=10) as s:
                s.sendall(self.packet(b"QStartNoAckMode"))
                self.assertEqual(self.reply(s, 5), b"OK")
                for resume in (b"c", b"vCont;c"):
                    with self.subTest(resume.decode()):
                        s.sendall(self.packet(resume) + b"\x03")
                        self.assertRegex(self.reply(s, 3), rb"^T02", "no stop reply to a Ctrl-C in the same write")
                # A packet far past the advertised PacketSize streams through.
                before = child.peak()
                body = b"X" * (64 << 20)
                s.settimeout(30)
                s.sendall(b"$" + body + b"#00")
                self.assertRegex(self.reply(s, 30), rb"^E", "the oversize packet refused")
                s.sendall(self.packet(b"g"))
                self.assertRegex(self.reply(s, 10), rb"^[0-9a-f]{8}", "registers after it")
                growth = child.peak() - before
                print(f"\n  gdb 64 MiB packet: peak memory +{growth} KiB", flush=True)
                self.assertLess(growth, ATTACK_GROWTH_KIB)
                s.sendall(self.packet(b"k"))
            child.wait(10)
        finally:
            child.close()


class PageServerBoundsTest(unittest.TestCase):
    def test_heads_past_their_bounds_are_refused_without_the_memory(self):
        child = page_child("--fast")
        try:
            before = child.peak()

            def many_headers():
                yield b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                line = b"X-A: b\r\n" * 8192
                for _ in range((20 << 20) // len(line)):
                    yield line

            def long_line():
                yield b"GET / HTTP/1.1\r\nX-Long: "
                chunk = b"a" * (1 << 20)
                for _ in range(100):
                    yield chunk

            for what, head, statuses in (("20 MiB of headers", many_headers, (431, None)),
                                         ("a 100 MiB header line", long_line, (431, None)),
                                         ("a long request line", lambda: iter([b"GET /" + b"a" * 20000]), (414, None))):
                with self.subTest(what):
                    self.assertIn(send_and_status(child.port, head()), statuses)
            growth = child.peak() - before
            print(f"\n  page heads: peak memory +{growth} KiB", flush=True)
            self.assertLess(growth, ATTACK_GROWTH_KIB)
            self.assertEqual(http_get(child.port)[0], 200, "the page after the attacks")

            # Header count, repeated Host/Origin, a cross-site POST with no
            # Origin, a 400 that closes.
            own = f"127.0.0.1:{child.port}"
            fields = "".join(f"X-{i}: v\r\n" for i in range(HEAD_FIELDS_MAX + 1))
            for what, request, status in (
                    ("too many header lines", f"GET / HTTP/1.1\r\nHost: {own}\r\n{fields}\r\n", 431),
                    ("two Host headers", f"GET / HTTP/1.1\r\nHost: {own}\r\nHost: evil.example\r\n\r\n", 400),
                    ("two Origin headers", f"GET /events HTTP/1.1\r\nHost: {own}\r\nOrigin: http://{own}\r\n"
                                           f"Origin: http://evil.example\r\n\r\n", 400),
                    ("a cross-site POST", f"POST /command HTTP/1.1\r\nHost: {own}\r\nSec-Fetch-Site: cross-site\r\n"
                                          "Content-Length: 11\r\n\r\nhumidity 60", 403),
                    ("a same-site POST", f"POST /command HTTP/1.1\r\nHost: {own}\r\nSec-Fetch-Site: same-site\r\n"
                                         "Content-Length: 11\r\n\r\nhumidity 60", 403),
                    ("a malformed request", "BLAH\r\n\r\n", 400)):
                with self.subTest(what):
                    with socket.create_connection(("127.0.0.1", child.port), timeout=5) as s:
                        s.sendall(request.encode())
                        reply = b""
                        while chunk := s.recv(65536):  # ends: the server closes
                            reply += chunk
                    self.assertRegex(reply, rf"^HTTP/1\.1 {status} ".encode())
        finally:
            child.close()

    def test_trickling_connections_neither_starve_the_page_nor_hold_the_end(self):
        trickling = 200
        for ending in ("timeout", "SIGTERM"):
            with self.subTest(ending):
                # The run ends before the server would cut the first head off.
                child = page_child("--timeout", "1500ms") if ending == "timeout" else page_child()
                sockets = []
                try:
                    start = time.monotonic()
                    for _ in range(trickling):
                        s = socket.create_connection(("127.0.0.1", child.port), timeout=5)
                        s.sendall(b"G")
                        sockets.append(s)
                    # A new page while they trickle.
                    asked = time.monotonic()
                    status, _ = http_get(child.port, timeout=5)
                    self.assertEqual(status, 200)
                    self.assertLess(time.monotonic() - asked, 1.5)
                    for s in sockets:
                        try:
                            s.send(b"E")
                        except OSError:
                            pass
                    if ending == "SIGTERM":
                        asked = time.monotonic()
                        child.process.send_signal(signal.SIGTERM)
                        self.assertEqual(child.wait(5), 0)
                        self.assertLess(time.monotonic() - asked, 1.0)
                    else:
                        self.assertEqual(child.wait(10), 4)
                        self.assertLess(time.monotonic() - start, 1.5 + 2.0)
                finally:
                    for s in sockets:
                        s.close()
                    child.close()

    def test_a_slow_head_is_cut_off_and_connections_past_the_cap_refused_at_once(self):
        child = page_child("--fast")
        sockets = []
        try:
            slow = socket.create_connection(("127.0.0.1", child.port), timeout=HEAD_TIME + 3)
            sockets.append(slow)
            slow.sendall(b"GET / HTTP/1.1\r\n")
            started = time.monotonic()
            for _ in range(CONNECTIONS_MAX):
                sockets.append(socket.create_connection(("127.0.0.1", child.port), timeout=5))
            # Past the cap: 503 at once, not a wait behind the others (whose
            # heads have HEAD_TIME, or never end).
            asked = time.monotonic()
            self.assertEqual(send_and_status(child.port, iter([b"GET / HTTP/1.1\r\n\r\n"]), timeout=2), 503)
            self.assertLess(time.monotonic() - asked, HEAD_TIME / 2)
            # The slow head ends with 408 once its time is out.
            reply = slow.recv(4096)
            self.assertRegex(reply, rb"^HTTP/1\.1 408 ")
            self.assertLess(time.monotonic() - started, HEAD_TIME + 1.0)
        finally:
            for s in sockets:
                s.close()
            child.close()

    def test_a_port_in_use_is_refused(self):
        child = page_child("--fast")
        try:
            status, _, err, wall, _ = run_to_end(["--web", str(child.port), ELF], timeout=10)
            self.assertEqual(status, 2)
            self.assertEqual(err.count(b"\n"), 1, err)
            self.assertIn(f"cannot listen on 127.0.0.1:{child.port}: in use".encode(), err)
        finally:
            child.close()


if __name__ == "__main__":
    unittest.main()
