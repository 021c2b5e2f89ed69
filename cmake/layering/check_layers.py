#!/usr/bin/env python3
"""Checks the build against the layer table of cmake/layers.cmake.

The configure step writes the table and the build's targets to BUILD/layering/ (cmake/Layering.cmake);
this reads them with BUILD/compile_commands.json.

--links     every library of the build is in the table (and with --all-built, every library of
            the table in the build);
            the table draws no cycle, nor do its folders (a folder with the folders under it:
            one whose libraries may link another's is above it); a library links only what its row may link, down the table;
            only test code links libraries of test rows; include folders of the source tree are
            a target's own, and build/include/<library>/ folders are those of what it may link.
--includes  every quoted include of the tree, resolved as the compiler resolves it, names a header
            of the includer's own library or of one it may link (a program: one it links), and no
            folder includes another folder's test helpers (tests/, fuzz/, guitests/) or the SDK
            stand-in's internals (outside/tarnix/src/) outside the SDK and test code.

  check_layers.py ROOT --build BUILD [--links] [--includes] [--exclude DIR]...
                  [--expect FILE] [--stamp FILE --depfile FILE]
Exit 1 when there are faults; with --expect, exit 0 only when the faults are FILE's lines.
"""
import argparse
import json
import os
import re
import shlex
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
TEST_PARTS = ("tests", "fuzz", "guitests", "testhost", "systemtests")
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
SDK = "outside/tarnix"
SDK_INTERNALS = SDK + "/src/"
# Beside test code, these may use the SDK stand-in's internals.
INTERNAL_USERS = (SDK + "/", "testsupport/", "bench/", "tools/qztgen/")
LIBRARY_TYPES = ("STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY", "OBJECT_LIBRARY",
                 "INTERFACE_LIBRARY")
# Made by qt_add_resources for a target: part of that target.
RESOURCES = re.compile(r"^(.+)_resources_\d+$")


def split(field):
    return [x for x in field.split("\x1f") if x]


class Row:
    def __init__(self, fields):
        folders, libs, links, uses, test = (fields + [""] * 5)[:5]
        self.folders = split(folders)
        self.libraries = split(libs)
        self.links = split(links)
        self.uses = split(uses)
        self.test = test.upper() in ("TRUE", "ON", "1")


class Target:
    def __init__(self, fields):
        fields = fields + [""] * 9
        self.name, self.type, self.folder = fields[0], fields[1], fields[2]
        self.links = clean_links(split(fields[3]) + split(fields[4]))
        self.includes = [d for d in split(fields[5]) + split(fields[6]) if not d.startswith("$<")]
        self.marked_test = fields[7].upper() in ("TRUE", "ON", "1")
        self.sources = [os.path.join(self.folder, x) if not os.path.isabs(x) else x
                        for x in split(fields[8]) if not x.startswith("$<")]


def clean_links(items):
    out = []
    for item in items:
        # Links made from another folder carry CMake's markers of that folder.
        if item.startswith("::@"):
            continue
        m = re.match(r"^\$<(?:LINK_ONLY|BUILD_INTERFACE):(.+)>$", item)
        if m:
            item = m.group(1)
        elif item.startswith("$<"):
            continue
        if item not in out:
            out.append(item)
    return out


def outside_name(item):
    """An outside library by the name the table uses: an imported target as linked, a file by
    its stem ("/usr/lib/libiniparser.so" is "iniparser")."""
    if "/" in item:
        stem = os.path.basename(item)
        stem = re.sub(r"\.(so|a)(\.\d+)*$", "", stem)
        return stem[3:] if stem.startswith("lib") else stem
    return item


def test_owner(path):
    """The folder whose test helpers hold `path`, or None when it is no test helper."""
    parts = path.split("/")
    for i, part in enumerate(parts[:-1]):
        if part in TEST_PARTS:
            return "/".join(parts[:i])
    return None


def is_test_code(path):
    return test_owner(path) is not None


class Build:
    def __init__(self, root, build):
        self.root = root
        self.build = build
        work = os.path.join(build, "layering")
        self.rows = [Row(line.rstrip("\n").split("\t")) for line in read_lines(os.path.join(work, "layers.tsv"))]
        self.targets = {}
        for line in read_lines(os.path.join(work, "targets.tsv")):
            t = Target(line.rstrip("\n").split("\t"))
            self.targets[t.name] = t
        self.row_of = {}
        for row in self.rows:
            for lib in row.libraries:
                self.row_of[lib] = row
        self._reach = {}

    def project(self, name):
        return name in self.targets and self.targets[name].type in LIBRARY_TYPES

    def reach(self, lib):
        """The libraries `lib` may link: its row's links and theirs, down the table."""
        if lib in self._reach:
            return self._reach[lib]
        self._reach[lib] = set()  # a cycle is reported by cycles(), not followed
        out = set()
        row = self.row_of.get(lib)
        if row:
            for below in row.links:
                out.add(below)
                out |= self.reach(below)
        self._reach[lib] = out
        return out

    def outside_reach(self, lib):
        names = set(self.row_of[lib].uses) if lib in self.row_of else set()
        for below in self.reach(lib):
            if below in self.row_of:
                names |= set(self.row_of[below].uses)
        return names

    def linked(self, name, seen=None):
        """Every project library a target links, through the libraries it links."""
        seen = set() if seen is None else seen
        for item in self.targets[name].links:
            if self.project(item) and item not in seen:
                seen.add(item)
                self.linked(item, seen)
        return seen

    def owner_of_resources(self, name):
        m = RESOURCES.match(name)
        return m.group(1) if m and m.group(1) in self.targets else None

    def test_code(self, target):
        if target.marked_test or is_test_code(target.folder + "/"):
            return True
        # A program of its folder's test helpers (a test host, a GUI test) is test code.
        if target.type == "EXECUTABLE" and target.sources and all(
                is_test_code(os.path.relpath(os.path.join(self.root, s), self.root)) for s in target.sources):
            return True
        row = self.row_of.get(target.name)
        return bool(row and row.test)


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return [line for line in f if line.strip()]


def cycles(b):
    found = []
    state = {}

    def visit(lib, path):
        state[lib] = 1
        row = b.row_of.get(lib)
        for below in row.links if row else ():
            if state.get(below) == 1:
                found.append("layers: the table draws a cycle: %s" % " -> ".join(path[path.index(below):] + [below]))
            elif below not in state:
                visit(below, path + [below])
        state[lib] = 2

    for row in b.rows:
        for lib in row.libraries:
            if lib not in state:
                visit(lib, [lib])
    return found


def folder_cycles(b):
    """Folders that reach each other through the links of their libraries, although the libraries
    do not: a folder stands with the folders under it, so quendar/ holds quendar/runtime/. Test
    rows are left out: test code may reach above its folder."""
    def prefixes(folder):
        parts = folder.split("/")
        return ["/".join(parts[:i]) for i in range(1, len(parts) + 1)]

    def nested(x, y):
        return x == y or x.startswith(y + "/") or y.startswith(x + "/")

    rows = [row for row in b.rows if not row.test]
    folders_of = {lib: row.folders for row in rows for lib in row.libraries}
    edges = {}
    for row in rows:
        for below in row.links:
            for f in row.folders:
                for g in folders_of.get(below, ()):
                    for x in prefixes(f):
                        for y in prefixes(g):
                            if not nested(x, y):
                                edges.setdefault(x, set()).add(y)
                                edges.setdefault(y, set())
    # Tarjan's strongly connected components; each of more than one folder is a cycle.
    index, low, stack, on, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in sorted(edges[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on.discard(w)
                part.append(w)
                if w == v:
                    break
            if len(part) > 1:
                found.append("layers: the folders %s reach each other" % ", ".join(f + "/" for f in sorted(part)))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return sorted(found)


def check_links(b, all_built):
    found = cycles(b) + folder_cycles(b)
    for row in b.rows:
        for folder in row.folders:
            if not os.path.isdir(os.path.join(b.root, folder)):
                found.append("layers: %s/ of the table is no folder" % folder)
        for lib in row.libraries:
            if all_built and lib not in b.targets:
                found.append("layers: %s of the table is not built" % lib)
        for below in row.links:
            if below not in b.row_of:
                found.append("layers: %s may link %s, which the table does not list" % (row.libraries[0], below))
            elif b.rows.index(b.row_of[below]) >= b.rows.index(row):
                found.append("layers: %s may link %s, which is not above it in the table" % (row.libraries[0], below))
    for name in sorted(b.targets):
        t = b.targets[name]
        if t.type in LIBRARY_TYPES and name not in b.row_of and not b.owner_of_resources(name):
            found.append("%s: a library of %s/ that the layer table does not list" % (name, t.folder))
            continue
        self_name = b.owner_of_resources(name) or name
        test = b.test_code(t) or (self_name in b.row_of and b.row_of[self_name].test)
        program = t.type == "EXECUTABLE"
        allowed = b.reach(self_name) if not program else None
        outside = b.outside_reach(self_name) if not program else None
        for item in t.links:
            if b.project(item):
                if item == self_name or b.owner_of_resources(item):
                    continue
                if program:
                    if item in b.row_of and b.row_of[item].test and not test:
                        found.append("%s links %s: a test library, in a program that is no test" % (name, item))
                elif item not in allowed:
                    found.append("%s links %s: not below it in the layer table" % (name, item))
                elif b.row_of[item].test and not test:
                    found.append("%s links %s: a test library" % (name, item))
            elif not program and not b.owner_of_resources(name) and outside_name(item) not in outside:
                found.append("%s links %s: an outside library its row does not use" % (name, outside_name(item)))
        found += check_include_folders(b, t, self_name, program)
    return found


def check_include_folders(b, t, self_name, program):
    found = []
    exposed = os.path.join(b.build, "include") + "/"
    reach = b.linked(t.name) if program else b.reach(self_name)
    # A target's own folders: its row's, the folder that defines it, those of a program's sources.
    own = list(b.row_of[self_name].folders) if self_name in b.row_of else []
    own += [t.folder] if t.folder else []
    if program:
        own += [os.path.dirname(os.path.relpath(os.path.join(b.root, s), b.root)) for s in t.sources]
    own = [os.path.join(b.root, f) for f in own if f and not f.startswith("..")]
    for d in t.includes:
        d = os.path.normpath(d)
        if (d + "/").startswith(exposed):
            lib = d[len(exposed):].split("/")[0]
            if lib not in (t.name, self_name) and lib not in reach:
                found.append("%s sees the headers of %s without linking it" % (t.name, lib))
        elif (d + "/").startswith(b.root + "/") and not (d + "/").startswith(b.build + "/"):
            if d == b.root or not any((d + "/").startswith(o + "/") for o in own):
                rel = os.path.relpath(d, b.root)
                found.append("%s sees %s, a folder not its own" % (
                    t.name, "the whole source tree" if rel == "." else rel + "/"))
    return found


def compiled(b):
    """Each source the build compiles: its targets and the folders its includes are found in."""
    out = {}
    with open(os.path.join(b.build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    for e in entries:
        path = os.path.realpath(os.path.join(e["directory"], e["file"]))
        if not path.startswith(b.root + "/") or path.startswith(b.build + "/"):
            continue
        rel = os.path.relpath(path, b.root)
        args = shlex.split(e["command"]) if "command" in e else e["arguments"]
        dirs, target = [], None
        for i, a in enumerate(args):
            value = None
            if a in ("-I", "-isystem", "-iquote") and i + 1 < len(args):
                value = args[i + 1]
            elif a.startswith("-I"):
                value = a[2:]
            if value:
                dirs.append(os.path.normpath(os.path.join(e["directory"], value)))
            if a == "-o" and i + 1 < len(args):
                m = re.search(r"CMakeFiles/([^/]+)\.dir/", args[i + 1])
                target = m.group(1) if m else None
        if target is None:
            continue
        target = b.owner_of_resources(target) or target
        slot = out.setdefault(rel, {"targets": set(), "dirs": []})
        slot["targets"].add(target)
        slot["dirs"] += [d for d in dirs if d not in slot["dirs"]]
    return out


def sources(root, excluded):
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root).replace(os.sep, "/")
        rel = "" if rel == "." else rel
        # Build trees and version control are no sources.
        dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                         and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt"))
                         and (rel + "/" + d).lstrip("/") not in excluded)
        for name in sorted(files):
            if name.endswith(SOURCE_EXT):
                yield (rel + "/" + name).lstrip("/")


def exposures(b):
    """The targets each header of the tree is exposed to (build/include/<target>/): a library's
    users, or a program alone."""
    owners = {}
    top = os.path.join(b.build, "include")
    if not os.path.isdir(top):
        return owners
    for target in os.listdir(top):
        for folder, _, files in os.walk(os.path.join(top, target)):
            for name in files:
                real = os.path.realpath(os.path.join(folder, name))
                if real.startswith(b.root + "/"):
                    owners.setdefault(os.path.relpath(real, b.root), set()).add(target)
    return owners


def private_rule(includer, header):
    owner = test_owner(header)
    if owner is not None:
        if owner == "" or includer.startswith(owner + "/"):
            return None
        return "%s includes %s: test helpers of %s/" % (includer, header, owner)
    if header.startswith(SDK_INTERNALS):
        if is_test_code(includer) or includer.startswith(INTERNAL_USERS):
            return None
        return "%s includes %s: internals of %s/" % (includer, header, SDK)
    return None


def check_includes(b, excluded, read):
    found = []
    tus = compiled(b)
    exposed_to = exposures(b)
    exposed = {h: {t for t in ts if b.project(t)} for h, ts in exposed_to.items()}
    libs_of_folder = {}
    for row in b.rows:
        for folder in row.folders:
            libs_of_folder.setdefault(folder, set()).update(row.libraries)
    folders = sorted(libs_of_folder.items(), key=lambda x: -len(x[0]))
    target_dirs = {}
    for rel, slot in tus.items():
        for t in slot["targets"]:
            target_dirs.setdefault(t, [])
            target_dirs[t] += [d for d in slot["dirs"] if d not in target_dirs[t]]

    def folder_libs(path):
        for folder, libs in folders:
            if path.startswith(folder + "/"):
                return libs
        return set()

    def owners(path):
        return exposed.get(path) or folder_libs(path)

    for path in sources(b.root, excluded):
        full = os.path.join(b.root, path)
        read.append(full)
        with open(full, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if path in tus:
            who = tus[path]["targets"]
            dirs = tus[path]["dirs"]
        else:
            who = owners(path) if not is_test_code(path) else set()
            dirs = [d for t in who for d in target_dirs.get(t, [])]
            # Header-only fakes of test rows are used with the library they fake, whatever it is.
            if any(w in b.row_of and b.row_of[w].test for w in who):
                who = set()
        for include in INCLUDE.findall(text):
            header = resolve(b.root, path, include, dirs)
            if not header:
                continue
            v = private_rule(path, header)
            if v:
                found.append(v)
                continue
            # A test helper is its folder's; the rule above is all there is to it.
            theirs = owners(header) if not is_test_code(header) else set()
            if not who or not theirs or who & theirs:
                continue
            for w in sorted(who):
                if w in exposed_to.get(header, ()):
                    continue
                target = b.targets.get(w)
                program = target is not None and target.type == "EXECUTABLE"
                reach = b.linked(w) if program else b.reach(w)
                if not (theirs & reach):
                    found.append("%s includes %s: a header of %s, which %s %s" % (
                        path, header, "/".join(sorted(theirs)), w,
                        "does not link" if program else "may not link"))
                    break
    return found


def resolve(root, includer, text, dirs):
    here = os.path.join(root, os.path.dirname(includer))
    for base in [here] + dirs + [root]:
        candidate = os.path.join(base, text)
        if os.path.isfile(candidate):
            real = os.path.realpath(candidate)
            if real.startswith(root + "/"):
                return os.path.relpath(real, root)
            return None
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--build", required=True)
    parser.add_argument("--links", action="store_true")
    parser.add_argument("--all-built", action="store_true")
    parser.add_argument("--includes", action="store_true")
    parser.add_argument("--exclude", action="append", default=[])
    parser.add_argument("--expect")
    parser.add_argument("--stamp")
    parser.add_argument("--depfile")
    args = parser.parse_args()
    b = Build(os.path.realpath(args.root), os.path.realpath(args.build))
    excluded = set(args.exclude)
    excluded.add(os.path.relpath(b.build, b.root))
    found, read = [], []
    if args.links:
        found += check_links(b, args.all_built)
    if args.includes:
        found += check_includes(b, excluded, read)
    if args.expect:
        with open(args.expect, encoding="utf-8") as f:
            expected = [line.strip() for line in f if line.strip() and not line.startswith("#")]
        if sorted(found) == sorted(expected):
            print("layering: the %d expected faults were found, no others" % len(expected))
            return 0
        for line in sorted(set(expected) - set(found)):
            print("missed: " + line)
        for line in sorted(set(found) - set(expected)):
            print("unexpected: " + line)
        return 1
    for line in found:
        print(line)
    if found:
        print("layering: %d faults against the layer table" % len(found))
        return 1
    if not args.stamp:
        print("layering: no faults against the layer table")
    if args.depfile:
        with open(args.depfile, "w", encoding="utf-8") as f:
            f.write("%s: %s\n" % (args.stamp, " ".join(p.replace(" ", "\\ ") for p in read)))
    if args.stamp:
        with open(args.stamp, "w", encoding="utf-8") as f:
            f.write("")
    return 0


if __name__ == "__main__":
    sys.exit(main())
