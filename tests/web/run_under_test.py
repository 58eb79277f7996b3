"""The emulator and the image the web tests run, from the environment ctest
sets; either one missing fails the test rather than skipping it."""

import os


def emulator():
    path = os.environ.get("RP2350_EMU", "")
    if not os.access(path, os.X_OK):
        raise AssertionError(f"rp2350-emu not found at {path!r} (RP2350_EMU)")
    return path


def image():
    path = os.path.join(os.environ.get("VESKAR_IMAGE_DIR", ""), "veskar.elf")
    if not os.path.isfile(path):
        raise AssertionError(f"the RP2350 image not found at {path}")
    return path
