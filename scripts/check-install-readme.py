#!/usr/bin/env python3
"""Checks the README's "Using the installed SDK" section against an
installed prefix: every library, pkg-config file, CMake component and
program the install wrote is in the section's table (or its tools line),
and the section names nothing the install lacks.

    scripts/check-install-readme.py PREFIX [README.md]
"""
import pathlib
import re
import sys


def section(text):
    m = re.search(r"^## Using the installed SDK\n(.*?)(?=^## )", text, re.S | re.M)
    if not m:
        sys.exit("check-install-readme: README has no 'Using the installed SDK' section")
    return m.group(1)


def documented(body):
    libs, pcs, comps, tools = set(), set(), set(), set()
    for line in body.splitlines():
        line = line.strip()
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if line.startswith("|") and len(cells) == 3 and cells[0].startswith("`"):
            libs.update(re.findall(r"`([\w.+-]+\.so)`", cells[0]))
            pcs.update(re.findall(r"`([\w.+-]+\.pc)`", cells[1]))
            m = re.match(r"`([\w]+)`", cells[2])
            if m:
                comps.add(m.group(1))
        if line.startswith("- Programs:"):
            tools.update(re.findall(r"`([\w.-]+)`", line))
    return libs, pcs, comps, tools


def installed(prefix):
    p = pathlib.Path(prefix)
    libs = {f.name for f in (p / "lib").glob("*.so")}
    pcs = {f.name for f in (p / "lib/pkgconfig").glob("*.pc")}
    config = (p / "lib/cmake/Velk/VelkConfig.cmake").read_text()
    comps = set(re.findall(r"^velk_component\((\w+) ", config, re.M))
    comps.update(re.findall(r"^set\(_velk_known (\w+)\)", config, re.M))
    tools = {f.name for f in (p / "bin").iterdir()}
    return libs, pcs, comps, tools


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    readme = pathlib.Path(sys.argv[2] if len(sys.argv) == 3 else "README.md").read_text()
    failed = False
    for what, said, have in zip(("library", "pkg-config file", "CMake component", "program"),
                                documented(section(readme)), installed(sys.argv[1])):
        for name in sorted(have - said):
            print(f"check-install-readme: installed but not in the README: {what} {name}")
            failed = True
        for name in sorted(said - have):
            print(f"check-install-readme: in the README but not installed: {what} {name}")
            failed = True
    if failed:
        sys.exit(1)
    print("check-install-readme: the README's installed-SDK section matches the install")


main()
