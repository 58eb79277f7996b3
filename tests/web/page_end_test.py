"""The run's end as the page's event stream tells it: rp2350-emu --web with
the real image, read with Python's http.client. Every open page gets the
console to its last byte, then one `end` event with the exit status and
the verdict line the terminal printed, then the stream ends; and a page
that does not read does not hold the run's exit (the bound on that wait is
the event hub's test's)."""

import base64
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from run_under_test import emulator, image

START_TIMEOUT = 20
READ_TIMEOUT = 15
# How long the server waits for open pages to take the end (WebFront), and
# a margin for a loaded machine.
TOLD_WAIT = 1.0
EXIT_MARGIN = 3.0


class Run:
    def __init__(self, *options):
        # A file, not a pipe: a run that nobody reads must not stall.
        self.console = tempfile.TemporaryFile()
        self.process = subprocess.Popen([emulator(), "--web", "127.0.0.1:0", *options, image()],
                                        stdout=self.console, stderr=subprocess.PIPE)
        line = self.process.stderr.readline()
        match = re.search(rb"page on http://127\.0\.0\.1:(\d+)/", line)
        if not match:
            self.process.kill()
            raise AssertionError(f"no page address: {line!r}")
        self.port = int(match.group(1))

    def stream(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=READ_TIMEOUT)
        connection.request("GET", "/events")
        response = connection.getresponse()
        if response.status != 200:
            raise AssertionError(f"/events answered {response.status}")
        return connection, response

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.console.close()
        self.process.stderr.close()

    def console_bytes(self):
        self.console.seek(0)
        return self.console.read()


def events_to_the_end(response):
    """Every event of a stream, in order, until the server ends it."""
    events, name, data = [], None, []
    for line in response:
        line = line.rstrip(b"\r\n")
        if line.startswith(b"event: "):
            name = line[len(b"event: "):].decode()
        elif line.startswith(b"data: "):
            data.append(line[len(b"data: "):])
        elif not line and name:
            events.append((name, json.loads(b"\n".join(data))))
            name, data = None, []
    return events


class PageEndTest(unittest.TestCase):
    def test_every_page_gets_the_whole_console_then_the_verdict(self):
        # A paced run with an expectation it does not meet, ended by its
        # timeout while two pages read.
        run = Run("--timeout", "3s", "--expect-text", "Humidity: 99.0%")
        self.addCleanup(run.close)
        streams = [run.stream() for _ in range(2)]
        run.process.wait(START_TIMEOUT)
        stdout, stderr = run.console_bytes(), run.process.stderr.read()
        verdict = re.search(rb"rp2350-emu: (.*)\n", stderr).group(1).decode()
        self.assertNotEqual(0, run.process.returncode)
        for connection, response in streams:
            events = events_to_the_end(response)
            connection.close()
            names = [name for name, _ in events]
            self.assertEqual("end", names[-1], names[-5:])
            self.assertEqual(1, names.count("end"))
            end = events[-1][1]
            self.assertEqual({"exit_status": run.process.returncode, "verdict": verdict}, {
                "exit_status": end["exit_status"], "verdict": end["verdict"]})
            self.assertAlmostEqual(3.0, end["t"], delta=0.01)
            console = b"".join(base64.b64decode(data["bytes"]) for name, data in events if name == "console")
            self.assertEqual(stdout, console)

    def test_a_run_without_checks_ends_with_its_exit_status_and_no_verdict(self):
        run = Run("--fast", "--cycles", "400")
        self.addCleanup(run.close)
        connection, response = run.stream()
        events = events_to_the_end(response)
        connection.close()
        self.assertEqual(0, run.process.wait(READ_TIMEOUT))
        self.assertEqual("end", events[-1][0])
        self.assertEqual(0, events[-1][1]["exit_status"])
        self.assertEqual("", events[-1][1]["verdict"])

    def test_a_page_that_does_not_read_does_not_hold_the_exit(self):
        run = Run("--timeout", "1s")
        self.addCleanup(run.close)
        # Asks for the stream and never reads it: the socket's buffers fill.
        idle = socket.create_connection(("127.0.0.1", run.port))
        self.addCleanup(idle.close)
        idle.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        idle.sendall(f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{run.port}\r\n\r\n".encode())
        started = time.monotonic()
        run.process.send_signal(signal.SIGINT)
        run.process.wait(TOLD_WAIT + EXIT_MARGIN + 10)
        self.assertLess(time.monotonic() - started, TOLD_WAIT + EXIT_MARGIN)


if __name__ == "__main__":
    unittest.main()
