#!/usr/bin/python3
"""Fails when a program names a forbidden shared library among the ones it needs at start.

A library there is mapped and relocated before main whether or not the program uses it;
libmpv alone (with its codec tree) costs about 100 ms that way, libcurl and libsecret (with
theirs) several more, so they are opened at first use instead. Usage: check_needed.py PATTERN PROGRAM...
"""
import re
import subprocess
import sys


def needed(program):
    out = subprocess.run(["readelf", "-d", program], check=True, capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    pattern = re.compile(sys.argv[1])
    bad = 0
    for program in sys.argv[2:]:
        libs = needed(program)
        if not libs:
            print(f"{program}: no NEEDED entries read (not a dynamic program?)")
            bad += 1
        for lib in libs:
            if pattern.search(lib):
                print(f"{program}: needs {lib} at start")
                bad += 1
    sys.exit(1 if bad else 0)


main()
