#!/usr/bin/python3
"""Figures for the browser page of rp2350-emu --web, in Debian's headless
chromium (through selenium) against the real image. Prints a table; not a
test (nothing here passes or fails on a figure).

(a) Latency, at real-time pace, from a console line leaving the emulator to
    that line being in the page: t0 is when rp2350-emu writes the line's last
    byte (LF) to its stdout, read here from a pipe; the emulator flushes
    stdout at the same progress report where it hands the bytes to the page's
    event hub, and at real-time pace that report comes within a millisecond
    of the virtual time at which the firmware's UART sent the byte. t1 is when
    the page's EventSource delivers the console event holding it, t2 when the
    page's console text (the DOM, #console-text) first holds the line. The
    browser's clock (performance.timeOrigin + now()) is set against this
    script's by the round trip with the least delay.
(b) Console bytes per second at "as fast as it goes" (chosen on the page):
    what the emulator writes, what reaches the page and what its text view
    holds, over a window of wall time; afterwards the page's bytes are
    compared with the emulator's stdout.
(c) The emulator's speed (x real time) at "as fast as it goes" with the page
    open (virtual time over wall time from the status events) and without it
    (rp2350-emu --fast --stats), and with --web but no page open.

Usage: bench/web-page.py [--cycles N] [--max-seconds S] [--alone-cycles N]
  RP2350_EMU (default build/host/emulator/rp2350-emu) and VESKAR_IMAGE_DIR
  (default build/rp2350) choose the emulator and the image."""

import argparse
import os
import re
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
os.environ.setdefault("RP2350_EMU", os.path.join(ROOT, "build/host/emulator/rp2350-emu"))
os.environ.setdefault("VESKAR_IMAGE_DIR", os.path.join(ROOT, "build/rp2350"))
sys.path.insert(0, os.path.join(ROOT, "tests/web_browser"))

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

from page_harness import emulator_path, image_path, start_browser  # noqa: E402

# Runs in the page before its own scripts: the arrival of every console and
# status event (before the page's handler runs) and every change of the
# console's text view, in the browser's epoch milliseconds.
PAGE_PROBE = r"""
window.__probe = { console: [], status: [], text: [], frames: [], consoleBytes: 0, consoleLines: 0 };
const epochMs = () => performance.timeOrigin + performance.now();
// Frames drawn: a page that keeps up draws at the display's rate.
const frame = () => { __probe.frames.push([epochMs(), __probe.frames.length + 1]); requestAnimationFrame(frame); };
requestAnimationFrame(frame);
const originalAdd = EventSource.prototype.addEventListener;
EventSource.prototype.addEventListener = function (type, handler, ...rest) {
  if (type !== 'console' && type !== 'status') return originalAdd.call(this, type, handler, ...rest);
  return originalAdd.call(this, type, (event) => {
    const at = epochMs();
    const data = JSON.parse(event.data);
    if (type === 'console') {
      const raw = atob(data.bytes);
      let lines = 0;
      for (let i = 0; i < raw.length; ++i) if (raw.charCodeAt(i) === 10) ++lines;
      __probe.consoleBytes += raw.length;
      __probe.consoleLines += lines;
      __probe.console.push([at, __probe.consoleLines, __probe.consoleBytes]);
    } else {
      __probe.status.push([at, data.t, data.console_bytes, data.times_real_time, data.speed]);
    }
    handler(event);
  }, ...rest);
};
document.addEventListener('DOMContentLoaded', () => {
  // Lines and characters added to the text view in all; the view drops
  // its older half past 1 MiB, so where the new text begins is found by
  // the end of the text seen before.
  const text = document.getElementById('console-text');
  let lines = 0, chars = 0, seen = 0, tail = '';
  new MutationObserver(() => {
    const value = text.textContent;
    let from = seen;
    if (value.length < seen || !value.startsWith(tail, seen - tail.length)) {
      const at = tail ? value.lastIndexOf(tail) : -1;
      from = at < 0 ? 0 : at + tail.length;
    }
    for (let i = from; i < value.length; ++i) if (value.charCodeAt(i) === 10) ++lines;
    chars += value.length - from;
    seen = value.length;
    tail = value.slice(-200);
    __probe.text.push([epochMs(), lines, chars]);
  }).observe(text, { childList: true, characterData: true, subtree: true });
});
"""
SPEED_ROW = re.compile(r"wall time\s+([0-9.]+) s \(([0-9.]+)x real time\)")
CLOCK_SAMPLES = 20


class StdoutWatch:
    """The emulator's stdout, read as it comes: when each LF arrived."""

    def __init__(self, stream):
        self.stream = stream
        self.line_times = []  # line_times[k]: when LF number k+1 arrived
        self.bytes = bytearray()
        self.chunks = []  # (when, bytes so far)
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        fd = self.stream.fileno()
        while True:
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                return
            at = time.time()
            self.bytes += chunk
            self.chunks.append((at, len(self.bytes)))
            self.line_times.extend([at] * chunk.count(b"\n"))


def browser_clock_offset(driver):
    """Browser epoch ms minus this script's, from the quickest round trip."""
    best = None
    for _ in range(CLOCK_SAMPLES):
        before = time.time()
        browser = driver.execute_script("return performance.timeOrigin + performance.now()")
        after = time.time()
        if best is None or after - before < best[0]:
            best = (after - before, browser / 1000 - (before + after) / 2)
    return best[1], best[0]


def first_time_reaching(records, count):
    for record in records:
        if record[1] >= count:
            return record[0] / 1000
    return None


def summary(values_ms):
    if not values_ms:
        return "no samples"
    ordered = sorted(values_ms)
    p90 = ordered[min(len(ordered) - 1, int(0.9 * len(ordered)))]
    return (f"median {statistics.median(ordered):7.1f} ms   p90 {p90:7.1f} ms   "
            f"min {ordered[0]:6.1f} ms   max {ordered[-1]:7.1f} ms   ({len(ordered)} lines)")


def start_page_run(driver, *options):
    process = subprocess.Popen([emulator_path(), "--web", "127.0.0.1:0", *options, image_path()],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    line = process.stderr.readline()
    match = re.search(rb"page on (http://\S+)", line)
    if not match:
        process.kill()
        raise SystemExit(f"web-page: rp2350-emu --web gave no address: {line!r}")
    watch = StdoutWatch(process.stdout)
    driver.get(match.group(1).decode())
    return process, watch


def stop(process):
    process.send_signal(2)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def latency(cycles):
    """(a): lines after the page opened, at real-time pace."""
    driver = start_browser()
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": PAGE_PROBE})
    process, watch = start_page_run(driver)
    opened = time.time()
    first = (time.time(), *browser_clock_offset(driver))
    # A report cycle is 2.04 s of virtual time; one more for the last line.
    time.sleep(cycles * 2.04 + 1)
    last = (time.time(), *browser_clock_offset(driver))
    probe = driver.execute_script("return window.__probe")
    stop(process)
    driver.quit()
    to_event, to_text, event_to_text = [], [], []
    for k, left in enumerate(watch.line_times, start=1):
        # Lines written before the page was there wait for it: not counted.
        if left < opened + 1:
            continue
        arrived = first_time_reaching(probe["console"], k)
        shown = first_time_reaching(probe["text"], k)
        if arrived is None or shown is None:
            continue
        # The two clocks may drift apart a little: the offset is taken at
        # both ends and followed in between.
        offset = first[1] + (last[1] - first[1]) * (left - first[0]) / (last[0] - first[0])
        arrived -= offset
        shown -= offset
        to_event.append((arrived - left) * 1000)
        to_text.append((shown - left) * 1000)
        event_to_text.append((shown - arrived) * 1000)
    frames = probe["frames"]
    fps = (frames[-1][1] - frames[0][1]) / ((frames[-1][0] - frames[0][0]) / 1000) if len(frames) > 1 else 0
    return to_event, to_text, event_to_text, max(first[2], last[2]), fps


def at_time(records, t, column):
    """records' `column` as it stood at time t (seconds, this script's clock),
    records being [epoch ms, ...] in time order."""
    value = 0
    for record in records:
        if record[0] / 1000 > t:
            break
        value = record[column]
    return value


def full_speed(seconds):
    """(b) and (c) with the page open; every figure from arrival times, so
    a busy page answering this script late does not bend them."""
    driver = start_browser()
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": PAGE_PROBE})
    process, watch = start_page_run(driver)
    deadline = time.time() + 10
    while not driver.execute_script("return window.__probe.status.length") and time.time() < deadline:
        time.sleep(0.1)
    Select(driver.find_element(By.ID, "speed")).select_by_value("max")
    time.sleep(1)  # the run at full speed before the window starts
    start = time.time()
    time.sleep(seconds)
    end = time.time()
    driver.find_element(By.ID, "pause").click()
    deadline = time.time() + 30
    while driver.find_element(By.ID, "run-state").text != "paused" and time.time() < deadline:
        time.sleep(0.1)
    time.sleep(0.5)
    offset, _ = browser_clock_offset(driver)
    page_bytes = bytes(driver.execute_script("return window.veskar.consoleBytes()"))
    # Paused: what stdout holds now is what the page should (the run writes
    # a few more bytes as it ends).
    written_by_pause = bytes(watch.bytes)
    probe = driver.execute_script("return window.__probe")
    stop(process)
    driver.quit()
    # The browser's records in this script's clock.
    for name in ("console", "status", "text", "frames"):
        for record in probe[name]:
            record[0] -= offset * 1000
    chunks = [[at * 1000, total] for at, total in watch.chunks]
    wall = end - start
    written = (at_time(chunks, end, 1) - at_time(chunks, start, 1)) / wall
    received = (at_time(probe["console"], end, 2) - at_time(probe["console"], start, 2)) / wall
    shown = (at_time(probe["text"], end, 2) - at_time(probe["text"], start, 2)) / wall
    virtual = (at_time(probe["status"], end, 1) - at_time(probe["status"], start, 1)) / wall
    frames = (at_time(probe["frames"], end, 1) - at_time(probe["frames"], start, 1)) / wall
    lag = at_time(chunks, end, 1) - at_time(probe["console"], end, 2)
    figures = [row[3] for row in probe["status"] if start * 1000 <= row[0] <= end * 1000 and row[4] == 0]
    same = written_by_pause == page_bytes
    return written, received, shown, virtual, figures, len(page_bytes), len(written_by_pause), same, lag, frames


def alone(cycles, *options):
    """(c) without the page: the run's own figures."""
    result = subprocess.run([emulator_path(), "--fast", "--stats", "--cycles", str(cycles), *options, image_path()],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    match = SPEED_ROW.search(result.stderr)
    return float(match.group(1)), float(match.group(2))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cycles", type=int, default=8, help="report cycles at real time for (a)")
    parser.add_argument("--max-seconds", type=float, default=15, help="wall seconds at full speed for (b), (c)")
    parser.add_argument("--alone-cycles", type=int, default=5000, help="report cycles of the run without the page")
    args = parser.parse_args()

    to_event, to_text, event_to_text, round_trip, idle_fps = latency(args.cycles)
    written, received, shown, virtual, figures, page_len, out_len, same, lag, busy_fps = full_speed(args.max_seconds)
    alone_wall, alone_speed = alone(args.alone_cycles)
    unseen_wall, unseen_speed = alone(args.alone_cycles, "--web", "127.0.0.1:0")

    print(f"web-page: {os.cpu_count()} CPUs shared by chromium and rp2350-emu; image {image_path()}")
    print()
    print(f"(a) console line latency at real time, {args.cycles} report cycles "
          f"(browser's clock set to within {round_trip * 1000 / 2:.1f} ms)")
    print(f"    emulator stdout -> page's console event   {summary(to_event)}")
    print(f"    emulator stdout -> line in the page's DOM {summary(to_text)}")
    print(f"    console event   -> line in the page's DOM {summary(event_to_text)}")
    print()
    print(f"(b) console bytes per second at full speed, {args.max_seconds:g} s window")
    print(f"    written by the emulator (stdout)          {written:12,.0f} B/s")
    print(f"    received by the page (console events)     {received:12,.0f} B/s")
    print(f"    added to the page's text view             {shown:12,.0f} chars/s")
    print(f"    page behind the emulator at the window's end {lag:9,d} B")
    print(f"    frames the page drew per second           {busy_fps:12.1f}   (at real time: {idle_fps:.1f})")
    print(f"    after pausing: page {page_len:,d} B, emulator stdout {out_len:,d} B, "
          f"{'the same bytes' if same else 'NOT THE SAME BYTES'}")
    print()
    print("(c) emulator speed at full speed")
    print(f"    with the page open (status events)        {virtual:12,.0f} x real time"
          + (f"   (page's own figure: median {statistics.median(figures):,.0f}x)" if figures else ""))
    print(f"    --web, no page open (--fast --stats)      {unseen_speed:12,.0f} x real time"
          f"   ({args.alone_cycles} cycles in {unseen_wall:.3f} s)")
    print(f"    without --web (--fast --stats)            {alone_speed:12,.0f} x real time"
          f"   ({args.alone_cycles} cycles in {alone_wall:.3f} s)")


if __name__ == "__main__":
    main()
