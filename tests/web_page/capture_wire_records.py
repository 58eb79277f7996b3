"""Writes fixtures/wire_records.json: one DHT11 exchange per sensor fault
as the page receives it (the `dht` event's edges) with the reading line the
firmware printed for it, and the TX burst of a reading line, from the real
emulator and image. Run it again when the wire recorder changes:

  /usr/bin/python3 tests/web_page/capture_wire_records.py build/host/emulator/rp2350-emu build/rp2350/veskar.elf
"""

import http.client
import json
import os
import re
import subprocess
import sys

FAULTS = ("ok", "late", "truncated", "glitch", "stuck-low", "absent")


def events_of(emulator, image, fault):
    """The page's events of a two-cycle run with `fault`, and its console."""
    process = subprocess.Popen([emulator, "--web", "127.0.0.1:0", "--sensor-settle", "0", "--sensor", fault,
                                "--cycles", "2", image], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    port = int(re.search(rb":(\d+)/", process.stderr.readline()).group(1))
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request("GET", "/events")
    events, name = [], None
    for line in connection.getresponse():
        line = line.decode().rstrip("\n")
        if line.startswith("event: "):
            name = line[len("event: "):]
        elif line.startswith("data: "):
            events.append((name, json.loads(line[len("data: "):])))
    console = process.communicate(timeout=30)[0].decode()
    return events, console


def main(emulator, image):
    exchanges, tx = {}, None
    for fault in FAULTS:
        events, console = events_of(emulator, image, fault)
        printed = re.findall(r"(Humidity: [^\r\n]*|DHT11 read failed)\r\n", console)
        # Both cycles' exchanges are alike; the run's end cuts the last one's
        # record short (a late answer comes after it), so the fuller is kept.
        exchange = max((data for name, data in events if name == "dht"), key=lambda data: len(data["edges"]))
        exchanges[fault] = {"firmware_printed": printed[0], "edges": exchange["edges"]}
        if fault == "ok":
            tx = next(data for name, data in events if name == "tx")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "wire_records.json")
    with open(path, "w", encoding="utf-8") as out:
        out.write('{\n  "exchanges": {\n')
        for i, (fault, record) in enumerate(exchanges.items()):
            out.write(f'    {json.dumps(fault)}: {{"firmware_printed": {json.dumps(record["firmware_printed"], ensure_ascii=False)},\n'
                      f'      "edges": {json.dumps(record["edges"], separators=(",", ":"))}}}'
                      + (",\n" if i + 1 < len(exchanges) else "\n"))
        out.write('  },\n  "reading_line_tx": {"edges": ' + json.dumps(tx["edges"], separators=(",", ":")) + "}\n}\n")


if __name__ == "__main__":
    main(*sys.argv[1:3])
