#!/usr/bin/env python3
"""Fails when a desktop folder includes a header of a higher layer.

Layers, lowest first: core, session, flash, then the later subsystems side by
side, the installation (which puts images into the multiboot storage), pages,
and the two faces. A folder may include its own headers and
those of lower layers; folders of one layer do not include each other.
"""
import pathlib
import re
import sys

LAYERS = [
    ["core"],
    ["session"],
    ["flash"],
    ["multiboot", "settings", "smarttelnet"],
    ["install"],
    ["pages", "app"],
    ["cli", "ui"],
]
RANK = {folder: n for n, layer in enumerate(LAYERS) for folder in layer}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^/"]+)/')


def problems(desktop):
    found = []
    for path in sorted(desktop.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        folder = path.relative_to(desktop).parts[0]
        if folder not in RANK:
            found.append(f"{path}: folder {folder} has no layer")
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m or m.group(1) == folder or m.group(1) not in RANK:
                continue
            if RANK[m.group(1)] >= RANK[folder]:
                found.append(f"{path}:{number}: {folder} includes {m.group(1)}, a layer at or above its own")
    return found


if __name__ == "__main__":
    desktop = pathlib.Path(sys.argv[1])
    if not (desktop / "core").is_dir():
        sys.exit(f"{desktop}: not the desktop folder")
    found = problems(desktop)
    print("\n".join(found) or "layers respected")
    sys.exit(1 if found else 0)
