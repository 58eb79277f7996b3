"""gdb-multiarch against rp2350-emu --gdb running the real image: what a
developer does with the debugger, checked through what gdb prints and what
the firmware then writes on its console. The image carries no line
information for the firmware, so the checks go by symbol and register.
The sensor ignores the first cycle's start signal (it is still settling
after power-on), so the first reading fails and the second is the first
that succeeds."""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

EMULATOR = os.environ["RP2350_EMU"]
ELF = os.path.join(os.environ["VESKAR_IMAGE_DIR"], "veskar.elf")
GDB = shutil.which("gdb-multiarch")
SCENARIOS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scenarios")

OPERATOR_LINES = (
    "arithmetic_operator: 50\r\n"
    "increment_operator: 5\r\n"
    "relational_operator: 0\r\n"
    "logical_operator: 0\r\n"
    "bitwise_operator: 10\r\n"
    "assignment_operator: 10\r\n"
)
FAILURE_LINE = "DHT11 read failed\r\n"
# The driver's pin variable lives in an anonymous namespace of dht11.cpp.
DHT_PIN = "'(anonymous namespace)::dht_pin'"
WAITING = re.compile(rb"waiting for gdb on (\S+):(\d+)")
STARTUP_TIMEOUT = 20
GDB_TIMEOUT = 60


def reading_line(humidity, temperature):
    return f"Humidity: {humidity}%, Temperature: {temperature}\u00b0C\r\n"


class Emulator:
    """rp2350-emu --gdb on a port the system picks; its console collected."""

    def __init__(self, *args):
        # A file, not a pipe: a run nobody reads from must not block on a
        # full pipe and stop answering the debugger.
        self.console = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [EMULATOR, "--fast", "--gdb", "0", *args, ELF],
            stdout=self.console, stderr=subprocess.PIPE)
        self.port = None
        deadline = time.monotonic() + STARTUP_TIMEOUT
        self.stderr = b""
        while self.port is None and time.monotonic() < deadline:
            line = self.process.stderr.readline()
            if not line:
                break
            self.stderr += line
            match = WAITING.search(line)
            if match:
                self.port = int(match.group(2))
        if self.port is None:
            self.process.kill()
            raise AssertionError(f"the emulator never said where it waits: {self.stderr!r}")

    def finish(self, timeout=30):
        """The console bytes, stderr and exit status once the run is over."""
        _, err = self.process.communicate(timeout=timeout)
        self.console.seek(0)
        out = self.console.read()
        return out.decode("utf-8"), (self.stderr + err).decode("utf-8", "replace"), self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()
        self.console.close()


def gdb(port, *commands):
    """gdb's batch output for `commands` run after attaching."""
    args = [GDB, "-batch", "-nx", "-ex", "set pagination off", "-ex", "set confirm off",
            "-ex", f"target remote 127.0.0.1:{port}"]
    for command in commands:
        args += ["-ex", command]
    done = subprocess.run(args + [ELF], capture_output=True, text=True, timeout=GDB_TIMEOUT)
    return done.stdout + done.stderr


class WithGdb(unittest.TestCase):
    def setUp(self):
        self.assertIsNotNone(GDB, "gdb-multiarch is not installed (scripts/setup.sh installs it)")
        self.assertTrue(os.path.exists(ELF), f"{ELF} is missing; build the rp2350 preset")

    def test_finish_shows_the_reading_the_caller_receives(self):
        with Emulator("--cycles", "2", "--frame", "61,0,19,8") as emulator:
            output = gdb(emulator.port,
                         "break dht11_read", "continue", "continue", "finish",
                         # Back in the caller: its own two floats, by name.
                         "printf \"read %.1f %.1f\\n\", hum, temp", "detach")
            console, _, status = emulator.finish()
        self.assertRegex(output, r"Breakpoint 1, dht11_read \(humidity=.*temperature=")
        self.assertIn("Value returned is $1 = true", output)
        self.assertIn("read 61.0 19.8", output)
        self.assertEqual(console, OPERATOR_LINES + FAILURE_LINE + OPERATOR_LINES + reading_line("61.0", "19.8"))
        self.assertEqual(status, 0)

    def test_single_steps_follow_the_instructions(self):
        with Emulator("--cycles", "1") as emulator:
            output = gdb(emulator.port,
                         "break *'dht11_init(unsigned char)'", "continue",
                         "printf \"entry %x\\n\", $pc", "stepi", "printf \"pc %x\\n\", $pc", "stepi", "printf \"pc %x\\n\", $pc",
                         # Into the call of gpio_init, then back out of it.
                         "stepi 3", "bt 1", "finish", "printf \"pc %x\\n\", $pc",
                         "kill")
            emulator.finish()
        # dht11_init: push {r4, lr}; mov r4, r0; ldr r3, [pc, #16]; str r0, [r3]; bl gpio_init
        entry = int(re.search(r"^entry ([0-9a-f]+)$", output, re.M).group(1), 16)
        pcs = [int(pc, 16) for pc in re.findall(r"^pc ([0-9a-f]+)$", output, re.M)]
        self.assertEqual(pcs[:2], [entry + 2, entry + 4])
        self.assertRegex(output, r"#0 .*gpio_init")
        self.assertEqual(pcs[2], entry + 12, "finish returns to the instruction after the bl")

    def test_watchpoint_on_the_pin_variable_fires_in_dht11_init(self):
        with Emulator("--cycles", "1") as emulator:
            output = gdb(emulator.port,
                         # From main on: the start-up code's clearing of .bss
                         # writes the variable too.
                         "break *main", "continue", "delete",
                         f"watch *(unsigned int *) &{DHT_PIN}", "continue", "bt 1",
                         "printf \"pin %u\\n\", *(unsigned int *) &" + DHT_PIN, "kill")
            emulator.finish()
        self.assertRegex(output, r"Hardware watchpoint 2: \*\(unsigned int \*\)")
        self.assertRegex(output, r"Old value = 0\s+New value = 4")
        self.assertRegex(output, r"#0 .*dht11_init")
        self.assertIn("pin 4", output)

    def test_a_changed_return_value_makes_the_firmware_report_a_failure(self):
        with Emulator("--cycles", "3") as emulator:
            output = gdb(emulator.port,
                         "break *'dht11_read(float*, float*)'", "continue", "continue", "delete",
                         "finish", "printf \"returned %d\\n\", $r0", "set var $r0 = 0", "detach")
            console, _, status = emulator.finish()
        self.assertIn("returned 1", output)
        self.assertEqual(console, (OPERATOR_LINES + FAILURE_LINE) * 2 + OPERATOR_LINES + reading_line("45.0", "23.4"))
        self.assertEqual(status, 0)

    def test_after_detach_the_console_carries_on_byte_exact(self):
        with Emulator("--cycles", "3") as emulator:
            output = gdb(emulator.port,
                         "break *'dht11_read(float*, float*)'", "continue", "continue",
                         "info registers pc", "p $s0", "x/4xb 0x20000000", "delete", "detach")
            console, _, status = emulator.finish()
        self.assertIn("[Inferior 1 (Remote target) detached]", output)
        self.assertEqual(console, OPERATOR_LINES + FAILURE_LINE + (OPERATOR_LINES + reading_line("45.0", "23.4")) * 2)
        self.assertEqual(status, 0)

    def test_monitor_commands_change_the_sensor_and_tell_the_time(self):
        with Emulator("--cycles", "2") as emulator:
            output = gdb(emulator.port,
                         "monitor time", "shell sleep 0.3", "monitor time",
                         "monitor sensor humidity 55.0", "monitor sensor temperature 21.7",
                         "monitor sensor nonsense", "monitor sensor", "detach")
            console, _, status = emulator.finish()
        # Halted before the first instruction, virtual time stands still.
        times = re.findall(r"virtual time ([0-9.]+) s, report cycle 1 \(0 completed\)", output)
        self.assertEqual(len(times), 2, output)
        self.assertEqual(times[0], times[1])
        self.assertIn("nonsense", output)
        # Each change and the bare command answer with the state line --control prints.
        self.assertIn("sensor: humidity 55.0 %RH, temperature 23.4", output)
        self.assertEqual(output.count("sensor: humidity 55.0 %RH, temperature 21.7 \u00b0C, frame 55,0,21,7,83, fault none"),
                         2, output)
        self.assertEqual(console, OPERATOR_LINES + FAILURE_LINE + OPERATOR_LINES + reading_line("55.0", "21.7"))
        self.assertEqual(status, 0)

    def test_registers_and_target_description(self):
        with Emulator("--cycles", "1") as emulator:
            output = gdb(emulator.port,
                         "info registers", "info all-registers", "p $s0", "set var $s0 = 1.5", "p $s0",
                         "p/x $fpscr", "p $msp == $sp", "info mem", "kill")
            emulator.finish()
        for name in ["r0", "r12", "sp", "lr", "pc", "xpsr", "msp", "psp", "s0", "s31", "fpscr"]:
            self.assertRegex(output, rf"(?m)^{name}\s+0x|^{name}\s+[-0-9]", name)
        self.assertIn("$2 = 1.5", output)
        self.assertIn("$4 = 1", output)
        self.assertRegex(output, r"0x10000000 0x1[0-9a-f]{7} flash")
        self.assertRegex(output, r"0x20000000 0x20[0-9a-f]{6} rw")


class RawProtocol(unittest.TestCase):
    """A plain socket speaking the protocol, for what batch gdb cannot do."""

    @staticmethod
    def packet(payload):
        return b"$" + payload + b"#" + b"%02x" % (sum(payload) % 256)

    def exchange(self, sock, payload, timeout=10):
        sock.sendall(self.packet(payload))
        return self.read_packet(sock, timeout)

    def read_packet(self, sock, timeout):
        sock.settimeout(timeout)
        data = b""
        while True:
            match = re.search(rb"\$([^#]*)#[0-9a-f]{2}", data)
            if match:
                return match.group(1)
            chunk = sock.recv(4096)
            if not chunk:
                raise AssertionError(f"connection closed after {data!r}")
            data += chunk

    def test_second_client_refused_ctrl_c_stops_kill_ends(self):
        with Emulator() as emulator:
            first = socket.create_connection(("127.0.0.1", emulator.port), timeout=10)
            self.assertEqual(self.exchange(first, b"QStartNoAckMode"), b"OK")
            # Closed at once, not refused: gdb retries a refused connection
            # for its whole connect-timeout.
            second = socket.create_connection(("127.0.0.1", emulator.port), timeout=10)
            second.settimeout(2)
            self.assertEqual(second.recv(100), b"", "the second client is closed at once")
            second.close()
            self.assertEqual(self.exchange(first, b"?")[:1], b"S")
            # Running with no end of cycles: only Ctrl-C brings it back.
            first.sendall(self.packet(b"c"))
            time.sleep(0.5)
            first.sendall(b"\x03")
            self.assertEqual(self.read_packet(first, 10), b"T02")
            self.assertRegex(self.exchange(first, b"qRcmd," + b"time".hex().encode()), rb"^O")
            first.sendall(self.packet(b"k"))
            _, err, status = emulator.finish(timeout=20)
            first.close()
        self.assertEqual(status, 0)
        self.assertIn("turned away another gdb", err)

    def test_run_limits_hold_while_attached_and_end_as_the_programs_exit(self):
        """--cycles, --timeout and --expect-text end the run under the
        debugger as without it, from reset; gdb sees the exit status."""
        cases = [
            (["--cycles", "3"], 0, 3, "exited normally"),
            (["--timeout", "3s"], 4, 2, "exited with code 04"),
            (["--expect-text", "Humidity"], 0, 2, "exited normally"),
        ]
        for args, status_expected, reports, said in cases:
            with self.subTest(args=args), Emulator(*args) as emulator:
                output = gdb(emulator.port, "stepi 2000", "monitor time", "continue")
                console, err, status = emulator.finish()
                self.assertEqual(status, status_expected, err)
                self.assertIn(said, output)
                self.assertEqual(console.count(FAILURE_LINE) + console.count("Humidity"), reports, console)
                # Stepping through the clock set-up leaves time where it was.
                self.assertRegex(output, r"virtual time 0\.0[01]\d+ s, report cycle 1 \(0 completed\)")


class Endings(unittest.TestCase):
    """However a run under gdb ends, it says its verdict and exits with the
    status the expectations in force give, as a run without gdb does."""

    packet = staticmethod(RawProtocol.packet)
    exchange = RawProtocol.exchange
    read_packet = RawProtocol.read_packet

    def setUp(self):
        self.assertIsNotNone(GDB, "gdb-multiarch is not installed (scripts/setup.sh installs it)")

    def test_every_ending_carries_the_verdict(self):
        unmet = ["--expect-text", "Humidity: 99.0%"]
        scenario = ["--scenario", os.path.join(SCENARIOS, "temperature-ramp.yaml")]
        # (name, emulator options, gdb commands after the first stop, how the
        # debugger leaves: None (by its commands), "sigint" to the emulator,
        # "gdb-killed")
        endings = [
            ("kill", ["kill"], None),
            ("detach", ["detach"], None),
            ("debugger gone", [], "gdb-killed"),
            ("ctrl-c", [], "sigint"),
        ]
        for name, commands, how in endings:
            cases = [(unmet, 3, "FAILED: the run ended at")]
            if name == "kill":
                cases += [(scenario, 3, "temperature-ramp.yaml:"), ([], 0, None)]
            for checks, status, verdict in cases:
                with self.subTest(ending=name, checks=checks), \
                        Emulator("--gdb-exit-on-detach", *checks) as emulator:
                    gdb_process = subprocess.Popen(
                        [GDB, "-batch", "-nx", "-ex", "set confirm off", "-ex",
                         f"target remote 127.0.0.1:{emulator.port}", "-ex", "break dht11_read",
                         # gdb's own output to a pipe is buffered; a shell's is not.
                         "-ex", "continue", "-ex", "shell echo stopped"]
                        + [arg for c in commands for arg in ("-ex", c)]
                        + (["-ex", "shell sleep 30"] if how else []) + [ELF],
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
                    try:
                        output = ""
                        while "stopped" not in output:
                            line = gdb_process.stdout.readline()
                            if not line:
                                break
                            output += line
                        self.assertIn("stopped", output)
                        if how == "sigint":
                            emulator.process.send_signal(signal.SIGINT)
                        elif how == "gdb-killed":
                            gdb_process.kill()
                        _, err, code = emulator.finish(timeout=30)
                    finally:
                        # gdb and its shell's sleep, which holds the pipe.
                        os.killpg(gdb_process.pid, signal.SIGKILL)
                        gdb_process.communicate()
                    self.assertEqual(code, status, err)
                    if verdict:
                        self.assertIn(verdict, err)
                        self.assertEqual(len([l for l in err.splitlines() if "FAILED" in l]), 1, err)
                    else:
                        self.assertNotIn("FAILED", err)

    def test_a_second_emulator_on_a_used_port_refuses_to_start(self):
        with Emulator() as first:
            second = subprocess.run([EMULATOR, "--fast", "--gdb", str(first.port), ELF],
                                    capture_output=True, text=True, timeout=20)
            self.assertEqual(second.returncode, 2, second.stderr)
            self.assertEqual(len(second.stderr.splitlines()), 1, second.stderr)
            self.assertIn(f"cannot listen on 127.0.0.1:{first.port}", second.stderr)
            self.assertIn("in use", second.stderr)
            # The first still has the port, and answers.
            with socket.create_connection(("127.0.0.1", first.port), timeout=10) as sock:
                self.assertEqual(self.exchange(sock, b"?")[:1], b"S")
                sock.sendall(RawProtocol.packet(b"k"))
            first.finish()

    def test_packets_sent_with_the_hang_up_are_not_carried_out(self):
        """A debugger that has closed its end reads no answers: a command in
        the same send as its leaving is dropped, here a sensor change the
        console would show."""
        command = RawProtocol.packet(b"qRcmd," + b"sensor humidity 99.0".hex().encode())
        with Emulator("--cycles", "2", "--sensor-settle", "0") as emulator:
            sock = socket.create_connection(("127.0.0.1", emulator.port), timeout=10)
            sock.sendall(command)
            sock.shutdown(socket.SHUT_WR)
            sock.close()
            console, err, status = emulator.finish()
        self.assertEqual(status, 0, err)
        self.assertIn("gdb went away", err)
        self.assertEqual(console.count(reading_line("45.0", "23.4")), 2, console)

    def test_stats_count_only_the_time_the_core_runs(self):
        """Time halted at the prompt is neither virtual time nor the run's
        wall time; --timeout stops at exactly its virtual time."""
        with Emulator("--stats", "--timeout", "3s") as emulator:
            output = gdb(emulator.port, "shell sleep 2.5", "continue")
            _, err, status = emulator.finish()
        self.assertIn("exited with code 04", output)
        self.assertEqual(status, 4, err)
        self.assertIn("virtual time           3.000000 s", err)
        wall = float(re.search(r"wall time\s+([0-9.]+) s", err).group(1))
        self.assertLess(wall, 2.0, err)


if __name__ == "__main__":
    unittest.main()
