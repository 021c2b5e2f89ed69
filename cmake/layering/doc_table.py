#!/usr/bin/env python3
"""The folder table of docs/README.md, made from the layer table (cmake/layers.cmake).

  doc_table.py LAYERS.tsv README.md            writes the table between the README's markers
  doc_table.py LAYERS.tsv README.md --check    exit 1 when the README's table differs
"""
import sys

BEGIN = "<!-- The folder table is made from cmake/layers.cmake by scripts/layers-table. -->"
END = "<!-- End of the folder table. -->"


def rows(path):
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip():
                continue
            fields = (line.rstrip("\n").split("\t") + [""] * 6)[:6]
            folders, libs, links, uses, test, holds = (x.split("\x1f") if i < 4 else x
                                                      for i, x in enumerate(fields))
            out.append({"folders": [x for x in folders if x], "libs": [x for x in libs if x],
                        "links": [x for x in links if x], "uses": [x for x in uses if x],
                        "test": test.upper() in ("TRUE", "ON", "1"), "holds": holds})
    return out


def table(layers):
    row_of = {lib: r for r in layers for lib in r["libs"]}

    def reach(lib, seen=None):
        seen = set() if seen is None else seen
        for below in row_of[lib]["links"] if lib in row_of else ():
            if below not in seen:
                seen.add(below)
                reach(below, seen)
        return seen

    def outside(name):
        return name if "::" in name else "lib" + name

    lines = ["| folder | library | holds | builds on | outside libraries |", "|---|---|---|---|---|"]
    for r in layers:
        # What it builds on directly: a link that another of its links already reaches is implied.
        direct = [l for l in r["links"] if not any(l in reach(o) for o in r["links"] if o != l)]
        libs = ", ".join("`%s`" % l for l in r["libs"]) + (" (tests only)" if r["test"] else "")
        lines.append("| %s | %s | %s | %s | %s |" % (
            ", ".join(f + "/" for f in r["folders"]), libs, r["holds"].replace("|", "\\|"),
            ", ".join("`%s`" % l for l in direct), ", ".join(outside(u) for u in r["uses"])))
    return "\n".join(lines) + "\n"


def main():
    layers_path, readme_path = sys.argv[1], sys.argv[2]
    check = "--check" in sys.argv[3:]
    with open(readme_path, encoding="utf-8") as f:
        text = f.read()
    if BEGIN not in text or END not in text:
        print("%s: the folder table's markers are missing" % readme_path)
        return 1
    head, rest = text.split(BEGIN, 1)
    old, tail = rest.split(END, 1)
    new = "\n" + table(rows(layers_path))
    if check:
        if old != new:
            print("%s: the folder table differs from cmake/layers.cmake; run scripts/layers-table" % readme_path)
            return 1
        print("%s: the folder table is cmake/layers.cmake's" % readme_path)
        return 0
    with open(readme_path, "w", encoding="utf-8") as f:
        f.write(head + BEGIN + new + END + tail)
    return 0


if __name__ == "__main__":
    sys.exit(main())
