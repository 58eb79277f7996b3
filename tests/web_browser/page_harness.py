"""What a test (or a benchmark) of the page needs: rp2350-emu --web on a port
the system picks, with its own console kept in a file, and Debian's headless
chromium driven through selenium. Nothing here skips: a missing browser,
driver, emulator or image is an error the caller sees."""

import os
import re
import signal
import subprocess
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
CHROMIUM_FLAGS = ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,800")
PAGE_ADDRESS = re.compile(rb"page on (http://\S+)")
STARTUP_TIMEOUT = 20
# Ctrl-C ends a run cleanly; a run that does not end by then is killed.
STOP_TIMEOUT = 10


def require_file(path, what):
    if not os.path.isfile(path) or not os.access(path, os.R_OK):
        raise AssertionError(f"{what} not found at {path}")


def require_executable(path, what):
    if not os.path.isfile(path) or not os.access(path, os.X_OK):
        raise AssertionError(f"{what} not found (or not executable) at {path}")


def emulator_path():
    path = os.environ.get("RP2350_EMU", "")
    require_executable(path, "rp2350-emu (RP2350_EMU)")
    return path


def image_path():
    path = os.path.join(os.environ.get("VESKAR_IMAGE_DIR", ""), "veskar.elf")
    require_file(path, "the RP2350 image (VESKAR_IMAGE_DIR/veskar.elf)")
    return path


def console_alone(cycles, *options):
    """The console bytes of `cycles` report cycles of a run with no page,
    as fast as it goes (the pace changes when bytes come, not which)."""
    result = subprocess.run([emulator_path(), "--fast", "--cycles", str(cycles), *options, image_path()],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, check=False)
    if result.returncode != 0:
        raise AssertionError(f"rp2350-emu --cycles {cycles} ended with {result.returncode}: {result.stderr!r}")
    return result.stdout


class PageRun:
    """rp2350-emu --web 127.0.0.1:0 running the image; `url` is its page."""

    def __init__(self, *options):
        # A file, not a pipe: a run at full speed that nobody reads must not
        # stall on a full pipe.
        self.console = tempfile.TemporaryFile()
        self.process = subprocess.Popen([emulator_path(), "--web", "127.0.0.1:0", *options, image_path()],
                                        stdout=self.console, stderr=subprocess.PIPE)
        self.url = None
        self.stderr = b""
        deadline = time.monotonic() + STARTUP_TIMEOUT
        while self.url is None and time.monotonic() < deadline:
            line = self.process.stderr.readline()
            if not line:
                break
            self.stderr += line
            match = PAGE_ADDRESS.search(line)
            if match:
                self.url = match.group(1).decode()
        if self.url is None:
            self.stop()
            raise AssertionError(f"rp2350-emu --web did not give its page's address: {self.stderr!r}")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stderr.close()

    def close(self):
        self.stop()
        self.console.close()

    def console_bytes(self):
        self.console.seek(0)
        return self.console.read()


def start_browser(download_dir=None):
    require_executable(CHROMIUM, "chromium")
    require_executable(CHROMEDRIVER, "chromedriver")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in CHROMIUM_FLAGS:
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    if download_dir is not None:
        driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": download_dir})
    return driver


def severe_entries(driver):
    return [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


def console_text(driver):
    """The console's text view as the DOM holds it (CR LF kept)."""
    return driver.execute_script("return document.getElementById('console-text').textContent")
