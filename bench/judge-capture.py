#!/usr/bin/env python3
"""How long veskar-judge takes on a large sigrok session: what an FX2
analyzer at its highest rate writes for 10 s (24 MHz, 240 million samples).

The session holds rp2350-emu's own trace of five report cycles, resampled at
RATE, in 4 MiB chunks as sigrok writes them (zip, deflate). Prints the
session's size, the judge's wall time and samples per second, and its verdict.

Usage: bench/judge-capture.py [--rate HZ] [--seconds S]
  BUILD_DIR overrides build/host, IMAGE overrides build/rp2350/veskar.elf.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHUNK = 4 << 20


def toggles(vcd_text):
    """{code: [(t_us, level)]} from the emulator's VCD (x reads as 0)."""
    changes = {"!": [], '"': []}
    t = 0
    for line in vcd_text.splitlines():
        if line.startswith("#"):
            t = int(line[1:])
        elif len(line) == 2 and line[1] in changes and line[0] in "01x":
            changes[line[1]].append((t, 1 if line[0] == "1" else 0))
    return changes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rate", type=int, default=24_000_000)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    build = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build/host"))
    image = os.environ.get("IMAGE", os.path.join(ROOT, "build/rp2350/veskar.elf"))
    subprocess.run(["cmake", "--build", build, "--target", "rp2350-emu", "veskar-judge"], check=True,
                   stdout=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as tmp:
        vcd = os.path.join(tmp, "trace.vcd")
        subprocess.run([os.path.join(build, "emulator/rp2350-emu"), "--fast", "--sensor-settle", "0", "--until",
                        str(args.seconds), "--vcd", vcd, image], check=True, stdout=subprocess.DEVNULL)
        with open(vcd) as f:
            changes = toggles(f.read())
        # Bit 0: uart_tx (D0), bit 1: dht (D1); one byte a sample.
        events = sorted([(t, 0, v) for t, v in changes["!"]] + [(t, 1, v) for t, v in changes['"']])
        total = int(args.seconds * args.rate)
        session = os.path.join(tmp, "big.sr")
        with zipfile.ZipFile(session, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
            z.writestr("version", "2")
            rate = f"{args.rate / 1e6:g} MHz" if args.rate >= 1e6 else f"{args.rate / 1e3:g} kHz"
            z.writestr("metadata", "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n"
                                   f"total probes=2\nsamplerate={rate}\ntotal analog=0\nprobe1=uart_tx\n"
                                   "probe2=dht\nunitsize=1\n")
            level = [1, 1]
            buffer = bytearray()
            chunk = 1
            sample = 0
            index = 0
            while sample < total:
                # Samples up to the next change, at most to the chunk's end.
                next_t = events[index][0] if index < len(events) else None
                until = total if next_t is None else min(total, next_t * args.rate // 1_000_000)
                until = min(until, sample + CHUNK - len(buffer))
                buffer += bytes([level[0] | level[1] << 1]) * (until - sample)
                sample = until
                while index < len(events) and events[index][0] * args.rate // 1_000_000 <= sample:
                    level[events[index][1]] = events[index][2]
                    index += 1
                if len(buffer) >= CHUNK or sample >= total:
                    z.writestr(f"logic-1-{chunk}", bytes(buffer))
                    chunk += 1
                    buffer.clear()
        size = os.path.getsize(session)
        start = time.monotonic()
        run = subprocess.run([os.path.join(build, "tools/judge/veskar-judge"), session], capture_output=True,
                             text=True)
        wall = time.monotonic() - start
        verdict = [line for line in run.stdout.splitlines() if line.startswith(("verdict", "summary"))]
        print(f"session: {args.seconds:g} s at {args.rate / 1e6:g} MHz, {total / 1e6:.0f} M samples, "
              f"{size / 1e6:.1f} MB")
        print(f"veskar-judge: {wall:.2f} s wall, {total / wall / 1e6:.0f} M samples/s, exit {run.returncode}")
        for line in verdict + run.stderr.splitlines():
            print("  " + line)
        return 0 if run.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
