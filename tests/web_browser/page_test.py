"""The page of rp2350-emu --web in a real browser (Debian's headless
chromium through selenium) against the real image: what a person sees and
does there, checked against the bytes the emulator writes on its own.

The sensor ignores start pulses for its first second after power-on, so the
first reading line of every run is "DHT11 read failed"; the second is the
first that succeeds. A screenshot of every test goes to
VESKAR_BROWSER_ARTIFACTS."""

import os
import re
import shutil
import signal
import tempfile
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from page_harness import PageRun, console_alone, console_text, severe_entries, start_browser

ARTIFACTS = os.environ.get("VESKAR_BROWSER_ARTIFACTS") or os.path.join(tempfile.gettempdir(), "veskar-browser")
FIRST_OPERATOR_LINE = "arithmetic_operator: 50\r\n"
READING = re.compile(r"(?:Humidity: [^\r\n]*|DHT11 read failed)\r\n")
# A report cycle lasts 2.04 s of virtual time; at real time the page needs
# a little more than that to show the next one.
NEXT_CYCLE_TIMEOUT = 5
# The first cycle is on the page this soon after the page is opened.
FIRST_CYCLE_TIMEOUT = 3
# The page shows what a click or a change did within this (generous: the
# machines running the tests are shared).
UI_TIMEOUT = 5
FULL_SPEED_CYCLES = 200
FULL_SPEED_TIMEOUT = 120
PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True}
# A DHT11 bit's high time: 26-28 us for a 0, 70 us for a 1.
ZERO_HIGH_US = (20.0, 35.0)
ONE_HIGH_US = (60.0, 80.0)


def wait_until(what, condition, timeout, interval=0.05):
    """condition()'s first true value within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def readings(text):
    return READING.findall(text)


def frame_bits(frame):
    return [(byte >> (7 - i)) & 1 for byte in frame for i in range(8)]


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        cls.first_cycle = console_alone(1).decode("utf-8")
        cls.first_cycles = console_alone(3).decode("utf-8")

    def setUp(self):
        # What the page's Download button saves, a folder per test, fresh.
        self.downloads = os.path.join(ARTIFACTS, f"{self._testMethodName}.downloads")
        shutil.rmtree(self.downloads, ignore_errors=True)
        os.makedirs(self.downloads)
        # The browser first: the run starts as late as it can before the
        # page opens.
        self.driver = start_browser(download_dir=self.downloads)
        self.addCleanup(self.driver.quit)
        self.run = PageRun()
        self.addCleanup(self.run.close)
        self.addCleanup(self.save_screenshot)

    def save_screenshot(self):
        self.driver.save_screenshot(os.path.join(ARTIFACTS, f"{self._testMethodName}.png"))

    def open_page(self):
        self.driver.get(self.run.url)

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def wait_for_text(self, what, accept, timeout):
        """The console text, once accept(text) holds."""
        def accepted():
            text = console_text(self.driver)
            return text if accept(text) else None
        return wait_until(what, accepted, timeout)

    def wait_for_readings(self, count, timeout=NEXT_CYCLE_TIMEOUT):
        """The console text once it holds `count` reading lines or more."""
        return self.wait_for_text(f"{count} reading lines on the page", lambda text: len(readings(text)) >= count,
                                  timeout)

    def click(self, element_id):
        self.driver.find_element(By.ID, element_id).click()

    def assert_first_cycles(self, text):
        """`text` starts with the whole first report cycle and is, byte for
        byte, what the emulator alone writes in its first cycles."""
        self.assertEqual(self.first_cycle, text[:len(self.first_cycle)])
        self.assertEqual(self.first_cycles[:len(text)], text[:len(self.first_cycles)])

    def test_page_loads_cleanly_and_shows_the_first_cycle_byte_for_byte(self):
        self.open_page()
        text = self.wait_for_text("the first report cycle on the page",
                                  lambda text: len(text) >= len(self.first_cycle), FIRST_CYCLE_TIMEOUT)
        self.assert_first_cycles(text)
        self.assertEqual("DHT11 read failed\r\n", readings(text)[0])
        self.assertEqual("connected", self.text("connection"))
        # The raw frame field offers the sensor's frame as it stands.
        wait_until("the sensor's state", lambda: "frame " in self.text("sensor-state"), UI_TIMEOUT)
        self.assertEqual("45,0,23,4,72", self.driver.find_element(By.ID, "frame").get_attribute("placeholder"))
        self.assertEqual([], severe_entries(self.driver))

    def test_page_fits_a_phone_screen(self):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", PHONE)
        self.open_page()
        self.wait_for_readings(1)
        overflow = self.driver.execute_script("""
            const width = document.documentElement.clientWidth;
            const wide = [...document.querySelectorAll('button, input, select, output, h1, h2, svg, #terminal')]
                .filter((e) => e.getClientRects().length && e.getBoundingClientRect().right > width + 0.5)
                .map((e) => `${e.tagName}#${e.id} right ${e.getBoundingClientRect().right}`);
            return { width, body: document.body.scrollWidth, page: document.documentElement.scrollWidth, wide };""")
        self.assertEqual(PHONE["width"], overflow["width"])
        self.assertLessEqual(overflow["body"], overflow["width"], overflow)
        self.assertLessEqual(overflow["page"], overflow["width"], overflow)
        self.assertEqual([], overflow["wide"])
        # No text is cut: a drawing's text lies inside its drawing, and no
        # box clips the text in it (the terminal scrolls, by design).
        wait_until("the wire view", lambda: self.text("dht-bytes") != "–", NEXT_CYCLE_TIMEOUT)
        clipped = self.driver.execute_script("""
            const clipped = [];
            for (const text of document.querySelectorAll('svg text')) {
              const box = text.ownerSVGElement.getBoundingClientRect(), r = text.getBoundingClientRect();
              if (r.width && (r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 ||
                              r.bottom > box.bottom + 0.5))
                clipped.push(`svg text "${text.textContent}"`);
            }
            for (const e of document.querySelectorAll('body *')) {
              if (e.closest('#terminal') || !e.getClientRects().length) continue;
              const style = getComputedStyle(e);
              if (style.overflowX !== 'visible' && e.scrollWidth > e.clientWidth + 1 && e.textContent.trim())
                clipped.push(`${e.tagName}#${e.id}.${e.className} ${e.scrollWidth} > ${e.clientWidth}`);
            }
            return clipped;""")
        self.assertEqual([], clipped)
        self.assert_labels_apart()
        self.assertEqual([], severe_entries(self.driver))

    # --- the sensor's controls ---
    def set_quantity(self, name, value):
        field = self.driver.find_element(By.ID, name)
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(value)
        field.send_keys(Keys.TAB)

    def set_quantities(self, humidity, temperature):
        self.set_quantity("humidity", humidity)
        wait_until("the humidity taken", lambda: f"humidity {humidity}" in self.text("sensor-state"), UI_TIMEOUT)
        self.set_quantity("temperature", temperature)
        wait_until("the temperature taken", lambda: f"temperature {temperature}" in self.text("sensor-state"), UI_TIMEOUT)

    def send_frame(self, frame):
        field = self.driver.find_element(By.ID, "frame")
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(frame, Keys.ENTER)

    def choose_fault(self, fault):
        Select(self.driver.find_element(By.ID, "fault")).select_by_value(fault)
        wait_until(f"fault {fault} taken", lambda: f"fault {fault}" in self.text("sensor-state"), UI_TIMEOUT)

    def wire_view(self):
        """The wire view's last exchange as the page shows it, taken in one
        go: a new exchange may replace the view between two reads."""
        return self.driver.execute_script("""
            const text = (id) => document.getElementById(id).textContent;
            return {bytes: text('dht-bytes'), checksum: text('dht-checksum'), count: text('dht-bit-count'),
                    read: text('dht-read'), start: document.getElementById('dht-read').dataset.start,
                    bits: [...document.querySelectorAll('#dht-bits li')].map(
                        (li) => [li.classList.contains('one') ? 1 : 0, Number(li.dataset.high)])};""")

    def test_sensor_controls_reach_the_next_reading_and_the_wire(self):
        steps = (
            # (what is done, the error fields and whether they show a
            #  refusal, the next reading line, the wire's bytes, what the
            #  wire view says of the firmware's read)
            ("humidity 61, temperature 19.8", lambda: self.set_quantities("61.0", "19.8"), (),
             "Humidity: 61.0%, Temperature: 19.8°C\r\n", "61,0,19,8,88", "read 61,0,19,8,88"),
            ("a frame of three bytes, a humidity of 300", self.refused_entries,
             (("frame-error", True), ("humidity-error", True)),
             "Humidity: 61.0%, Temperature: 19.8°C\r\n", "61,0,19,8,88", "read 61,0,19,8,88"),
            ("a frame of four bytes", lambda: self.send_frame("50,0,21,5"), (("frame-error", False),),
             "Humidity: 50.0%, Temperature: 21.5°C\r\n", "50,0,21,5,76", "read 50,0,21,5,76"),
            # The sensor answers 5 ms after the start pulse: the bytes are on
            # the wire, the firmware had stopped waiting 0.64 ms in.
            ("fault late", lambda: self.choose_fault("late"), (),
             "DHT11 read failed\r\n", "50,0,21,5,76", "not read: the answer came 4360 µs late"),
            ("fault absent", lambda: self.choose_fault("absent"), (),
             "DHT11 read failed\r\n", "no answer", "not read: no answer: the line stayed high after the start pulse"),
        )
        self.open_page()
        seen = len(readings(self.wait_for_readings(1)))
        for what, act, errors, line, wire_bytes, firmware in steps:
            with self.subTest(what):
                # Just after a reading the firmware waits 2 s before the next
                # start pulse: a change made now reaches the next reading.
                # The run stands paused meanwhile, so that a slow browser on
                # a loaded machine cannot let the next start pulse slip in.
                seen = len(readings(self.wait_for_readings(seen + 1)))
                self.click("pause")
                wait_until("the run shown paused", lambda: self.text("run-state") == "paused", UI_TIMEOUT)
                changed_at = self.virtual_time()
                act()
                for field, refused in errors:
                    wait_until(f"{field} to say {'something' if refused else 'nothing'}",
                               lambda: bool(self.text(field)) == refused or None, UI_TIMEOUT)
                self.assertEqual(seen, len(readings(console_text(self.driver))),
                                 f"{what} came after the next start pulse")
                self.click("resume")
                text = self.wait_for_readings(seen + 1)
                seen += 1
                self.assertEqual(line, readings(text)[seen - 1])
                # The wire shows the exchange and the reading line on TX
                # (decoded from its edges by the page) in the report pause
                # after them, before the next cycle's first byte.
                wait_until(f"the TX view to show {line.strip()!r}", lambda: self.text("tx-text") == line.strip(),
                           NEXT_CYCLE_TIMEOUT)
                # Two exchanges in a row may carry the same bytes: the one
                # looked at is the first after the change.
                wire = wait_until("the wire view to show the exchange after the change",
                                  lambda: float((view := self.wire_view())["start"] or 0) > changed_at and view,
                                  NEXT_CYCLE_TIMEOUT)
                self.assertEqual(text, console_text(self.driver), "the wire view came with the next cycle")
                self.assertEqual(wire_bytes, wire["bytes"])
                self.assertTrue(wire["read"].startswith(firmware), wire["read"])
                sensor_frame = re.search(r"frame (\d+(?:,\d+)*)", self.text("sensor-state")).group(1)
                # The raw frame field offers the sensor's frame as it stands.
                self.assertEqual(sensor_frame, self.driver.find_element(By.ID, "frame").get_attribute("placeholder"))
                self.assert_labels_apart()
                if wire_bytes == "no answer":
                    self.assertEqual("0 bits", wire["count"])
                    continue
                frame = [int(b) for b in wire_bytes.split(",")]
                self.assertEqual(sensor_frame, wire_bytes)
                self.assertEqual("OK", wire["checksum"])
                self.assertEqual("40 bits", wire["count"])
                bits = wire["bits"]
                self.assertEqual(frame_bits(frame), [bit for bit, _ in bits])
                for i, (bit, high) in enumerate(bits):
                    low, top = ONE_HIGH_US if bit else ZERO_HIGH_US
                    self.assertTrue(low <= high <= top, f"bit {i} ({bit}) high for {high} us")
        self.assertEqual("running", self.text("run-state"))
        # The refusals are answers, not failed loads.
        self.assertEqual([], severe_entries(self.driver))

    def refused_entries(self):
        """Two entries the sensor refuses: each says why beside its field,
        and the humidity's field goes back to the sensor's value."""
        self.send_frame("1,2,3")
        before = self.driver.find_element(By.ID, "humidity").get_attribute("value")
        self.set_quantity("humidity", "300")
        wait_until("the humidity's refusal", lambda: self.text("humidity-error"), UI_TIMEOUT)
        for field in ("humidity", "humidity-range"):
            wait_until(f"{field} back to {before}",
                       lambda: float(self.driver.find_element(By.ID, field).get_attribute("value")) == float(before),
                       UI_TIMEOUT)
        self.assertIn("humidity 61.0", self.text("sensor-state"))

    def assert_labels_apart(self):
        """No two labels of a timeline overlap, and each lies inside it."""
        problems = self.driver.execute_script("""
            const problems = [];
            for (const svg of document.querySelectorAll('.timeline svg')) {
              const box = svg.getBoundingClientRect();
              const labels = [...svg.querySelectorAll('text')].map((t) => [t.textContent, t.getBoundingClientRect()])
                .filter(([, r]) => r.width > 0);
              for (const [text, r] of labels)
                if (r.left < box.left - 0.5 || r.right > box.right + 0.5) problems.push(`${text} outside its timeline`);
              const top = labels.filter(([, r]) => r.top < box.top + box.height / 2).sort((a, b) => a[1].left - b[1].left);
              for (let i = 1; i < top.length; ++i)
                if (top[i][1].left < top[i - 1][1].right) problems.push(`${top[i - 1][0]} and ${top[i][0]} overlap`);
            }
            return problems;""")
        self.assertEqual([], problems)

    # --- the run's end, and a page that cannot start ---
    def test_a_run_that_ends_says_how_and_the_page_stops(self):
        self.run.close()
        # Ctrl-C ends a run with an expectation not met: the verdict line,
        # exit status 3 (as every ending of a judged run does).
        self.run = PageRun("--expect-text", "Humidity: 99.0%")
        self.addCleanup(self.run.close)
        self.open_page()
        self.wait_for_readings(1)
        self.run.process.send_signal(signal.SIGINT)
        status = self.run.process.wait(UI_TIMEOUT)
        stderr = self.run.process.stderr.read().decode()
        verdict = re.search(r"rp2350-emu: (FAILED: .*)", stderr).group(1)
        self.assertEqual(3, status)
        wait_until("the run's end on the page", lambda: self.text("run-state") == "ended", UI_TIMEOUT)
        self.assertEqual(f"The run is over: {verdict}; exit status 3.", self.text("run-end"))
        self.assertEqual("run ended, exit status 3", self.text("connection"))
        # The page has stopped: no reconnecting to a server that is gone,
        # and no control left to press.
        self.assertEqual(2, self.driver.execute_script("return window.veskar.link.readyState"))  # CLOSED
        time.sleep(1.5)  # longer than the stream's retry
        self.assertEqual("run ended, exit status 3", self.text("connection"))
        for control in ("pause", "resume", "step", "reset", "speed", "humidity", "frame", "fault"):
            self.assertFalse(self.driver.find_element(By.ID, control).is_enabled(), control)
        self.assertEqual([], severe_entries(self.driver))

    def test_a_module_that_does_not_load_is_said_on_the_page(self):
        # As if the server had lost the terminal's package.
        self.driver.execute_cdp_cmd("Network.enable", {})
        self.driver.execute_cdp_cmd("Network.setBlockedURLs", {"urls": ["*/vendor/xterm/lib/xterm.mjs"]})
        self.open_page()
        wait_until("the page to say it could not start",
                   lambda: self.text("connection") == "the page could not start", UI_TIMEOUT)
        error = self.text("page-error")
        self.assertIn("could not start", error)
        self.assertIn("scripts/setup.sh", error)
        self.assertNotIn("connecting", self.text("connection"))

    # --- the run's controls ---
    def virtual_time(self):
        return float(self.text("virtual-time").removesuffix(" s"))

    def test_pause_holds_virtual_time_step_moves_it_a_little_resume_runs_on(self):
        self.open_page()
        self.wait_for_readings(1)
        self.click("pause")
        wait_until("the run shown paused", lambda: self.text("run-state") == "paused", UI_TIMEOUT)
        paused_at = self.virtual_time()
        paused_text = console_text(self.driver)
        time.sleep(1)
        self.assertEqual(paused_at, self.virtual_time())
        self.assertEqual(paused_text, console_text(self.driver))

        self.click("step")
        wait_until("a step", lambda: self.virtual_time() != paused_at, UI_TIMEOUT)
        stepped_to = self.virtual_time()
        self.assertGreater(stepped_to, paused_at)
        # One step is 1 ms; the run stands again at the next progress report.
        self.assertLess(stepped_to - paused_at, 0.5)
        time.sleep(0.5)
        self.assertEqual("paused", self.text("run-state"))
        self.assertEqual(stepped_to, self.virtual_time())

        self.click("resume")
        wait_until("the run shown running", lambda: self.text("run-state") == "running", UI_TIMEOUT)
        wait_until("virtual time moving on", lambda: self.virtual_time() >= stepped_to + 0.5, UI_TIMEOUT)
        self.assertEqual([], severe_entries(self.driver))

    def test_reset_starts_the_console_over(self):
        self.open_page()
        before = self.wait_for_readings(2)
        self.click("reset")
        self.wait_for_text("the console to start over",
                           lambda text: len(readings(text)) < 2 and text.startswith(FIRST_OPERATOR_LINE), UI_TIMEOUT)
        text = self.wait_for_readings(1)
        self.assertLess(len(readings(text)), len(readings(before)) + 1)
        self.assert_first_cycles(text)
        self.assertEqual("DHT11 read failed\r\n", readings(text)[0])
        self.assertEqual([], severe_entries(self.driver))

    def test_console_loses_no_byte_as_fast_as_it_goes(self):
        expected = console_alone(FULL_SPEED_CYCLES)
        self.open_page()
        self.wait_for_readings(1)
        Select(self.driver.find_element(By.ID, "speed")).select_by_value("max")
        wait_until(f"{len(expected)} console bytes on the page",
                   lambda: self.driver.execute_script("return window.veskar.consoleBytes().length") >= len(expected),
                   FULL_SPEED_TIMEOUT, interval=0.2)
        self.click("pause")
        wait_until("the run shown paused", lambda: self.text("run-state") == "paused", UI_TIMEOUT)
        self.assertNotIn("dropped", self.text("console-note"))

        self.click("console-download")
        path = os.path.join(self.downloads, "veskar-console.txt")
        wait_until("the download", lambda: os.path.isfile(path) and not os.path.exists(path + ".crdownload"), 10)
        with open(path, "rb") as file:
            downloaded = file.read()
        self.assertGreaterEqual(len(downloaded), len(expected))
        self.assertEqual(expected, downloaded[:len(expected)])
        text = console_text(self.driver).encode("utf-8")
        self.assertEqual(expected, text[:len(expected)])
        # What the page got is what this run wrote on its own stdout.
        self.assertEqual(downloaded, self.run.console_bytes()[:len(downloaded)])
        self.assertEqual([], severe_entries(self.driver))


if __name__ == "__main__":
    unittest.main()
