#!/usr/bin/env python3
"""The emulator's folders and the folders each one includes.

For every folder under emulator/ it prints the folders its files include
(with the number of include lines), then every pair of folders that include
each other, directly or through others (a cycle in the graph), and the
includes that point from a folder to one that includes it back.

Usage: bench/folder-graph.py [ROOT]   (ROOT defaults to the repository)
Exit status 0 when no two folders include each other, 1 otherwise.
"""
import collections
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"emulator/([^/"]+)/')


def graph(emulator: pathlib.Path):
    edges = collections.defaultdict(collections.Counter)
    folders = sorted(p.name for p in emulator.iterdir() if p.is_dir())
    for folder in folders:
        edges[folder]  # every folder is listed, even one including nothing
        for path in sorted((emulator / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for line in path.read_text(errors="replace").splitlines():
                m = INCLUDE.match(line)
                if m and m.group(1) != folder:
                    edges[folder][m.group(1)] += 1
    return folders, edges


def reachable(edges, start):
    seen, todo = set(), [start]
    while todo:
        for nxt in edges[todo.pop()]:
            if nxt not in seen:
                seen.add(nxt)
                todo.append(nxt)
    return seen


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    folders, edges = graph(root / "emulator")
    reach = {f: reachable(edges, f) for f in folders}

    print(f"{'folder':10} includes (include lines)")
    for f in folders:
        listed = ", ".join(f"{to} ({n})" for to, n in sorted(edges[f].items())) or "-"
        print(f"{f:10} {listed}")

    direct = sorted({tuple(sorted((a, b))) for a in folders for b in edges[a] if a in edges[b]})
    through = sorted({tuple(sorted((a, b))) for a in folders for b in reach[a]
                      if a != b and a in reach[b]} - set(direct))
    upward = sum(n for a in folders for b, n in edges[a].items() if a in reach[b])
    print()
    print("include each other directly: " + (", ".join(f"{a}<->{b}" for a, b in direct) or "none"))
    print("include each other through others: " + (", ".join(f"{a}<->{b}" for a, b in through) or "none"))
    print(f"include lines inside a cycle: {upward}")

    # A layer order when there is one: each folder after everything it includes.
    if not direct and not through:
        order, placed = [], set()
        while len(placed) < len(folders):
            ready = [f for f in folders if f not in placed and set(edges[f]) <= placed]
            if not ready:  # an include of a folder that does not exist
                break
            order.append(" ".join(ready) if len(ready) == 1 else "{" + ", ".join(ready) + "}")
            placed.update(ready)
        print("layers, bottom first: " + " -> ".join(order))
        return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
