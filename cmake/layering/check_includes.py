#!/usr/bin/env python3
"""Fails when a folder includes a header that is private to another folder.

Private are the helpers of a folder's tests (anything under a tests/, fuzz/ or guitests/
folder), which only that folder's own code includes, and the SDK stand-in's internals
(outside/tarnix/src/), which only the SDK stand-in itself and test code (test folders,
testsupport/, bench/, the test-archive generator) include, through its internal target.

  check_includes.py ROOT [--exclude DIR]...          lists violations; exit 1 when there are any
  check_includes.py ROOT --expect FILE               exit 0 only when the violations are FILE's lines
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
TEST_PARTS = ("tests", "fuzz", "guitests")
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
SDK = "outside/tarnix"
SDK_INTERNALS = SDK + "/src/"
# Where a quoted include is looked for after the including file's own folder.
SEARCH = ("", SDK + "/include", SDK + "/src", SDK)
# Beside test code, these may use the SDK stand-in's internals.
INTERNAL_USERS = (SDK + "/", "testsupport/", "bench/", "tools/qztgen/")


def test_owner(path):
    """The folder whose test helpers hold `path`, or None when it is no test helper."""
    parts = path.split("/")
    for i, part in enumerate(parts[:-1]):
        if part in TEST_PARTS:
            return "/".join(parts[:i])
    return None


def is_test_code(path):
    return test_owner(path) is not None


def resolve(root, includer, text):
    here = os.path.dirname(includer)
    for base in (here,) + SEARCH:
        candidate = os.path.normpath(os.path.join(base, text)) if base else os.path.normpath(text)
        if candidate.startswith(".."):
            continue
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate.replace(os.sep, "/")
    return None


def violation(includer, header):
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


def violations(root, excluded=()):
    found = []
    for path in sources(root, set(excluded)):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for include in INCLUDE.findall(text):
            header = resolve(root, path, include)
            if header:
                v = violation(path, header)
                if v:
                    found.append(v)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--exclude", action="append", default=[])
    parser.add_argument("--expect")
    args = parser.parse_args()
    found = violations(os.path.abspath(args.root), args.exclude)
    if args.expect:
        with open(args.expect, encoding="utf-8") as f:
            expected = [line.strip() for line in f if line.strip() and not line.startswith("#")]
        if sorted(found) == sorted(expected):
            print("layering: the %d expected violations were found, no others" % len(expected))
            return 0
        for line in sorted(set(expected) - set(found)):
            print("missed: " + line)
        for line in sorted(set(found) - set(expected)):
            print("unexpected: " + line)
        return 1
    for line in found:
        print(line)
    if found:
        print("layering: %d includes of private headers" % len(found))
        return 1
    print("layering: no folder includes another's private headers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
