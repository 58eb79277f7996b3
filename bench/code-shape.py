#!/usr/bin/env python3
"""The emulator's shape in figures: the largest classes and the longest functions.

usage: bench/code-shape.py [FOLDER]   (default: emulator)

A class's size is its fields (data members declared in its body, static
constants left out) and its lines: the body in the header plus every
out-of-line member function (`Name::...`) in the folder's .cpp files.
A function's length is the lines from its signature's line to its closing
brace. It reads C++ by braces, not by a compiler, which is enough for figures:
a function-like macro or an unusual declaration can be counted wrong.
"""
import pathlib
import re
import sys

FUNCTION_HEAD = re.compile(r"\)\s*(const|override|final|noexcept|mutable|\s|->\s*[\w:<>,\s*&]+)*$")
CLASS_HEAD = re.compile(r"\b(class|struct)\s+(\w+)(\s+final)?\s*(:[^{;]*)?$")
CONTROL = re.compile(r"^\s*(if|for|while|switch|catch|else|do)\b")


def strip(text):
    """Blanks comments and string/char literals, keeping the line breaks."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def blocks(path):
    """Yields (kind, name, first line, last line, body text) for classes and functions."""
    text = strip(path.read_text(errors="replace"))
    stack = []  # (kind, name, start line, start offset)
    head_start = 0
    line = 1
    for i, c in enumerate(text):
        if c == "\n":
            line += 1
        elif c == "{":
            head = " ".join(text[head_start:i].split())
            head = head.split(";")[-1].split("}")[-1].strip()
            kind, name = None, None
            m = CLASS_HEAD.search(head)
            if m and not head.startswith("enum"):
                kind, name = "class", m.group(2)
            elif FUNCTION_HEAD.search(head) and not CONTROL.match(head) and "=" not in head.split("(")[0]:
                kind = "function"
                name = head.split("(")[0].split()[-1] if head.split("(")[0].split() else "?"
            elif ") :" in head or ") noexcept :" in head:  # constructor with initialisers
                kind = "function"
                name = head.split("(")[0].split()[-1]
            stack.append((kind, name, signature_line(text, head_start, i, line), i))
            head_start = i + 1
        elif c == "}":
            if stack:
                kind, name, start, offset = stack.pop()
                if kind:
                    yield kind, name, start, line, text[offset + 1:i], [k for k, *_ in stack]
            head_start = i + 1
        elif c == ";":
            head_start = i + 1


def signature_line(text, head_start, brace, brace_line):
    segment = text[head_start:brace]
    leading = len(segment) - len(segment.lstrip())
    return brace_line - segment[leading:].count("\n")


def field_count(body):
    depth, statement, fields = 0, [], 0
    for c in body:
        if c in "{(":
            depth += 1
        elif c in "})":
            depth -= 1
        if depth == 0 and c == ";":
            s = " ".join("".join(statement).split())
            s = re.sub(r"^(public|private|protected)\s*:\s*", "", s)
            if s and not re.match(r"(using|friend|static|typedef|enum|template|class|struct)\b", s) \
                    and ("(" not in s or re.search(r"[\w>]\s+\w+\s*(\{|=)", s)) \
                    and not s.endswith(")") and "operator" not in s:
                fields += 1
            statement = []
        elif depth == 0 and c in "}":
            statement = []
        else:
            statement.append(c)
    return fields


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "emulator")
    classes, functions = {}, []
    member_lines = {}
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        for kind, name, first, last, body, outer in blocks(path):
            length = last - first + 1
            if kind == "class" and "function" not in outer:
                fields, lines = classes.get(name, (0, 0))
                classes[name] = (fields + field_count(body), lines + length)
            elif kind == "function" and "function" not in outer:
                functions.append((length, f"{path}:{first}", name))
                owner = name.split("::")[-2] if "::" in name else None
                if owner and "class" not in outer:
                    member_lines[owner] = member_lines.get(owner, 0) + length
    rows = [(fields, lines + member_lines.get(name, 0), name) for name, (fields, lines) in classes.items()]
    print("largest classes (by lines: body plus out-of-line members)")
    for fields, lines, name in sorted(rows, key=lambda r: -r[1])[:5]:
        print(f"  {name:28} {fields:3} fields {lines:5} lines")
    print("longest functions")
    for length, where, name in sorted(functions, reverse=True)[:10]:
        print(f"  {length:4} lines  {name}  ({where})")


if __name__ == "__main__":
    main()
