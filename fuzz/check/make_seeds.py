#!/usr/bin/env python3
"""Writes the seed inputs of check-console-fuzz (fuzz/check/corpus/): consoles
as a serial port delivers them, in the target's input form (see
console_fuzz_target.cpp): a rules byte, then records of a delay byte, a
window byte, a length byte and that many bytes. Run from anywhere:
python3 fuzz/check/make_seeds.py"""
import os

OPS = [b"arithmetic_operator: 50", b"increment_operator: 5", b"relational_operator: 0",
       b"logical_operator: 0", b"bitwise_operator: 10", b"assignment_operator: 10"]
READING = b"Humidity: 45.0%, Temperature: 23.4\xc2\xb0C"
FAILED = b"DHT11 read failed"


def lines(items, end=b"\r\n"):
    return b"".join(i + end for i in items)


class Console:
    def __init__(self, strict=False):
        self.out = bytearray([1 if strict else 0])

    def wait(self, ms):
        """Time passing with nothing read."""
        while ms > 127:
            steps = min(127, ms // 20)
            self.out += bytes([0x80 | steps, 0, 0])
            ms -= steps * 20
        if ms:
            self.out += bytes([ms, 0, 0])

    def send(self, data, after_ms=0, window_ms=0):
        self.wait(after_ms)
        for at in range(0, len(data), 255):
            piece = data[at:at + 255]
            self.out += bytes([0, window_ms, len(piece)]) + piece

    def cycle(self, pause_ms=2015, ops=None, last=READING, exchange_ms=22, end=b"\r\n"):
        self.send(lines(ops or OPS, end), pause_ms)
        self.send(last + end, exchange_ms)


def seeds():
    c = Console(); c.cycle(0); c.cycle(); c.cycle(last=FAILED); c.send(lines(OPS[:1]), 2015)
    yield "two-cycles", c
    c = Console(strict=True); c.cycle(0); c.cycle(last=FAILED); c.send(lines(OPS[:1]), 2015)
    yield "strict-readings", c
    c = Console(); c.cycle(0, end=b"\r"); yield "cr-endings", c
    c = Console(); c.cycle(0, end=b"\n"); yield "lf-endings", c
    c = Console(); c.send(b"_operator: 10\r\n" + READING + b"\r\n"); c.cycle(300); c.send(lines(OPS[:1]), 2015)
    yield "mid-cycle-start", c
    c = Console(); c.cycle(0); c.cycle(ops=OPS[1:]); c.wait(2100); yield "first-line-missing", c
    c = Console(); c.cycle(0, ops=OPS[:2] + [b"debug: x=5"] + [OPS[3], OPS[2]] + OPS[4:]); c.wait(2100)
    yield "extra-line-and-out-of-order", c
    c = Console(); c.cycle(0, ops=OPS[:3] + [b"stray"] + OPS[4:]); c.wait(2100); yield "missing-line-and-stray", c
    c = Console(); c.cycle(0); c.send(b"\xf8\x80\x00\xe0\x1c\n" * 6, 300); yield "noise-with-line-feeds", c
    c = Console(); c.send(lines(OPS[:3])); c.wait(2200); c.cycle(300); yield "silence-mid-cycle-then-late", c
    c = Console(); c.cycle(0)
    for _ in range(6):
        c.send(b"arithmetic_operator: 50 " * 4, 200)
    yield "text-without-line-ends", c
    c = Console(); c.send(b"\xf8\x80\x00\xe0\x1c\xfe\x80\xf0\x00\x86\x98\xf8"); yield "wrong-baud", c
    # Periods and the time inside a cycle.
    c = Console(); c.cycle(0); c.cycle(); c.cycle(pause_ms=2315); c.cycle(pause_ms=1715); c.send(lines(OPS[:1]), 2015)
    yield "late-cycle-then-early", c
    c = Console(); c.cycle(0, exchange_ms=1900); c.cycle(pause_ms=115, exchange_ms=1900); yield "reading-late", c
    c = Console()
    for _ in range(3):
        c.cycle(0, exchange_ms=0)
    yield "cycles-at-once", c
    c = Console(); c.cycle(0); c.send(lines(OPS), 2015, window_ms=31); c.send(READING + b"\r\n", 40, window_ms=31)
    c.send(lines(OPS[:1]), 2015)
    yield "late-reader", c
    c = Console(); c.cycle(0, last=READING.replace(b"\xc2\xb0C", b"\xc2\xbaC")); yield "other-degree-sign", c
    c = Console(); c.cycle(0, last=READING.replace(b"\xc2\xb0C", b"\xe2\x84\x83")); yield "degree-celsius-sign", c


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(folder, exist_ok=True)
    for name, console in seeds():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bytes(console.out))


if __name__ == "__main__":
    main()
