#!/usr/bin/env python3
"""Hundreds of gdb-multiarch sessions against rp2350-emu --gdb --fast on the
real image, each a round of breakpoints, continues and an ending (kill,
detach, or the debugger killed), two at a time and optionally beside busy
loops that load the host. A round passes when every continue stopped at the
breakpoint in dht11_read and the emulator ended as the ending says; a
breakpoint that is never hit shows as a run that reaches its --until bound
(60 s of virtual time, a second or so of wall time) instead.

Usage: bench/gdb-stress.py [--rounds N] [--load N] [--jobs N] [--max-seconds S]
  BUILD_DIR overrides build/host, IMAGE overrides build/rp2350/veskar.elf.
Loopback only; bounded in rounds and in wall time; stops by itself."""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build/host"))
IMAGE = os.environ.get("IMAGE", os.path.join(ROOT, "build/rp2350/veskar.elf"))
EMULATOR = os.path.join(BUILD, "emulator/rp2350-emu")
WAITING = re.compile(rb"waiting for gdb on (\S+):(\d+)")
# A run whose breakpoint is never hit ends here, in virtual time.
UNTIL_S = 60


def one_round(seed):
    rng = random.Random(seed)
    continues = rng.randint(1, 4)
    ending = rng.choice(["kill", "detach", "gdb-killed"])
    console = tempfile.TemporaryFile()
    emulator = subprocess.Popen([EMULATOR, "--fast", "--gdb", "0", "--gdb-exit-on-detach", "--until", str(UNTIL_S),
                                 IMAGE], stdout=console, stderr=subprocess.PIPE)
    try:
        port = None
        err = b""
        while port is None:
            line = emulator.stderr.readline()
            if not line:
                return seed, False, "the emulator never said where it waits: " + err.decode(errors="replace")
            err += line
            match = WAITING.search(line)
            if match:
                port = match.group(2).decode()
        commands = ["set pagination off", "set confirm off", f"target remote 127.0.0.1:{port}", "break dht11_read"]
        for _ in range(continues):
            commands.append("continue")
            if rng.random() < 0.3:
                commands += ["stepi", "info registers pc"]
        if ending == "kill":
            commands.append("kill")
        elif ending == "detach":
            commands += ["delete", "detach"]
        args = ["gdb-multiarch", "-batch", "-nx"]
        for c in commands:
            args += ["-ex", c]
        gdb = subprocess.Popen(args + [IMAGE], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if ending == "gdb-killed":
            # The debugger goes away without a word once the stops are in.
            out = ""
            deadline = time.monotonic() + 60
            while out.count("Breakpoint 1, ") < continues and "exited" not in out:
                line = gdb.stdout.readline()
                if not line or time.monotonic() > deadline:
                    break
                out += line
            gdb.kill()
            out += gdb.communicate()[0]
        else:
            out = gdb.communicate(timeout=120)[0]
        _, rest = emulator.communicate(timeout=60)
        err += rest
        hits = out.count("Breakpoint 1, ")
        if hits != continues:
            return seed, False, f"{hits} of {continues} continues stopped at dht11_read ({ending}):\n{out}\n{err.decode(errors='replace')}"
        if emulator.returncode != 0:
            return seed, False, f"emulator exit {emulator.returncode} after {ending}: {err.decode(errors='replace')}"
        return seed, True, ""
    finally:
        if emulator.poll() is None:
            emulator.kill()
            emulator.communicate()
        console.close()


def busy(stop):
    while not stop.is_set():
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=300)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--load", type=int, default=0, help="busy processes beside the rounds")
    parser.add_argument("--max-seconds", type=float, default=900)
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    for need in (EMULATOR, IMAGE):
        if not os.path.exists(need):
            sys.exit(f"gdb-stress: {need} is missing; build it first")
    if not shutil.which("gdb-multiarch"):
        sys.exit("gdb-stress: gdb-multiarch is missing (scripts/setup.sh)")
    loaders = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(options.load)]
    started = time.monotonic()
    done = failed = 0
    try:
        with ThreadPoolExecutor(options.jobs) as pool:
            pending = set()
            seed = options.seed
            while done + len(pending) < options.rounds or pending:
                while len(pending) < options.jobs and done + len(pending) < options.rounds and \
                        time.monotonic() - started < options.max_seconds:
                    pending.add(pool.submit(one_round, seed))
                    seed += 1
                if not pending:
                    break
                finished = [f for f in pending if f.done()]
                if not finished:
                    time.sleep(0.05)
                    continue
                for f in finished:
                    pending.remove(f)
                    s, ok, why = f.result()
                    done += 1
                    if not ok:
                        failed += 1
                        print(f"gdb-stress: round {s} FAILED: {why}", flush=True)
    finally:
        for p in loaders:
            p.kill()
            p.wait()
    elapsed = time.monotonic() - started
    print(f"gdb-stress: {done} rounds ({options.jobs} at a time, {options.load} busy loops) in {elapsed:.1f} s, "
          f"{failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
