#!/usr/bin/env python3
"""Writes stock_listings.txt: the stock 5.2 compiler's listing of each chunk
of stock_corpus.lua, in the dumper's plain form. Run by hand after changing
the corpus:  python3 make_stock_listings.py  (needs luac5.2)."""
import os
import re
import subprocess

here = os.path.dirname(os.path.abspath(__file__))
corpus = open(os.path.join(here, "stock_corpus.lua"), encoding="latin-1").read()

chunks = []
for part in corpus.split("-- chunk: ")[1:]:
    title, _, body = part.partition("\n")
    chunks.append((title.strip(), body))

head_re = re.compile(r"^(main|function) <[^:]*:(\d+),(\d+)> \(")
count_re = re.compile(r"^(\d+)(\+?) params?, (\d+) slots?, (\d+) upvalues?, (\d+) locals?, (\d+) constants?, (\d+) functions?")
ins_re = re.compile(r"^\t(\d+)\t\[(-?\d+)\]\t(\w+)\s*\t([^;]*?)\s*(;.*)?$")


def normalize(listing):
    out = []
    lines = listing.split("\n")
    i = 0
    section = None
    while i < len(lines):
        line = lines[i]
        m = head_re.match(line)
        if m:
            c = count_re.match(lines[i + 1])
            out.append("function <%s,%s> params %s%s slots %s upvalues %s locals %s constants %s functions %s"
                       % (m.group(2), m.group(3), c.group(1), c.group(2), c.group(3), c.group(4),
                          c.group(5), c.group(6), c.group(7)))
            i += 2
            section = "code"
            continue
        if line.startswith("constants ("):
            section = "k"
        elif line.startswith("locals ("):
            section = "locals"
        elif line.startswith("upvalues ("):
            section = "upvalues"
        elif line.startswith("\t"):
            if section == "code":
                m = ins_re.match(line)
                out.append("[%s] %s %s" % (m.group(2), m.group(3), " ".join(m.group(4).split())))
            elif section == "k":
                out.append("k " + line.split("\t", 2)[2])
            elif section == "locals":
                f = line.split("\t")
                out.append("local %s %s %s" % (f[2], f[3], f[4]))
            elif section == "upvalues":
                f = line.split("\t")
                out.append("upvalue %s %s %s" % (f[2], f[3], f[4]))
        i += 1
    return "\n".join(out) + "\n"


with open(os.path.join(here, "stock_listings.txt"), "w", encoding="latin-1") as f:
    for title, body in chunks:
        res = subprocess.run(["luac5.2", "-l", "-l", "-p", "-"], input=body.encode("latin-1"),
                             capture_output=True, check=True)
        f.write("== " + title + "\n")
        f.write(normalize(res.stdout.decode("latin-1")))
