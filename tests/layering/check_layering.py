#!/usr/bin/python3
"""Fails when a source file under src/ includes a header of a folder its own folder may not use.

The allowed dependencies are the ones src/CMakeLists.txt declares (KTV_LAYERS), written by the
configure step as "folder|dep dep ..." lines. A folder may always include its own headers.
Usage: check_layering.py LAYERS_FILE SRC_DIR
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def load_layers(path):
    layers = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            folder, _, deps = line.partition("|")
            layers[folder] = set(deps.split())
    return layers


def owner(folders, rel_dir):
    """The most specific declared folder holding rel_dir (remote/net before remote)."""
    best = None
    for folder in folders:
        if rel_dir == folder or rel_dir.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def main():
    layers_file, src = sys.argv[1], sys.argv[2]
    layers = load_layers(layers_file)
    problems = []
    for root, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            rel_dir = os.path.relpath(root, src).replace(os.sep, "/")
            mine = owner(layers, rel_dir)
            if mine is None:
                problems.append(f"{path}: folder {rel_dir} is not declared in KTV_LAYERS")
                continue
            allowed = layers[mine] | {mine}
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or "/" not in m.group(1):
                        continue
                    target = owner(layers, os.path.dirname(m.group(1)))
                    if target is None:
                        continue  # a third-party header with a path
                    if target not in allowed:
                        problems.append(f"{path}:{number}: {mine} may not include {m.group(1)} "
                                        f"({target} is not below it)")
    for p in problems:
        print(p)
    print(f"layering: {len(problems)} crossing include(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
