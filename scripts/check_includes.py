#!/usr/bin/env python3
"""Fails when a file includes a header of a library its target does not link.

usage: check_includes.py BUILD_DIR

Reads BUILD_DIR/compile_commands.json (which source each target compiles)
and BUILD_DIR/target_links.txt (what each target links directly, written by
cmake/TargetLinks.cmake). A header belongs to the library that compiles the
.cpp of the same name beside it, else to the libraries that compile sources
in its folder. Every quoted include of the tree is checked:
  - in a compiled source, against the libraries its target reaches (itself
    and what it links, directly or through others);
  - in a header, against what the libraries of the header reach.
Headers of folders that no library compiles (header-only libraries,
generated headers) are not judged.
"""

import json
import os
import re
import sys

# Header-only interfaces used on purpose without their library, each with
# the reason: (the includer's target, the header).
ALLOWED = {
    # The message generator is built for the build machine and needs only
    # the C++ library; it uses the inline byte-order helpers.
    ("resources_msggen", "processor/byte_order.h"),
    # The test kit sits below every subsystem; its disk over an image file
    # implements the header-only sector-device interface.
    ("testkit", "storage/simple_disk.h"),
    # Its in-memory disk answers that interface's error numbers, constants
    # of a header of their own.
    ("testkit", "storage/errors_disk.h"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
TARGET_OF_OBJECT = re.compile(r"CMakeFiles/([^/]+)\.dir/")
OUTPUT_OF_COMMAND = re.compile(r"\s-o\s+(\S+)")


def load_links(build):
    links = {}
    with open(os.path.join(build, "target_links.txt")) as f:
        for line in f:
            name, _, deps = line.rstrip("\n").partition("\t")
            found = []
            for dep in deps.split(","):
                # $<LINK_ONLY:x> and the like name their target last.
                dep = re.sub(r"^\$<[A-Z_]+:(.*)>$", r"\1", dep.strip())
                if dep:
                    found.append(dep)
            links[name] = found
    return links


def reach(target, links, memo):
    if target in memo:
        return memo[target]
    memo[target] = {target}
    out = {target}
    for dep in links.get(target, []):
        if dep in links:
            out |= reach(dep, links, memo)
    memo[target] = out
    return out


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    links = load_links(build)
    memo = {}

    source_root = None
    sources = {}  # source path -> target
    for entry in commands:
        # The object file names the target; other CMakeFiles paths may come
        # earlier in the command (a shared precompiled header's).
        out = entry.get("output")
        if not out:
            o = OUTPUT_OF_COMMAND.search(entry.get("command", ""))
            out = o.group(1) if o else ""
        m = TARGET_OF_OBJECT.search(out)
        if not m or m.group(1) not in links:
            continue
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        sources[path] = m.group(1)
    # The tree's top: the folder of the top CMakeLists.txt (the source dir
    # cmake was configured with) is recorded in the cache.
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                source_root = line.split("=", 1)[1].strip()
    if not source_root:
        print("check_includes: no CMAKE_HOME_DIRECTORY in the cache", file=sys.stderr)
        return 2

    # The libraries (not test binaries or programs) that compile each folder.
    folder_libraries = {}
    library_of_stem = {}
    for path, target in sources.items():
        if target.endswith("_tests"):
            continue
        folder_libraries.setdefault(os.path.dirname(path), set()).add(target)
        library_of_stem[os.path.splitext(path)[0]] = target

    def owners(header):
        stem = os.path.splitext(header)[0]
        if stem in library_of_stem:
            return {library_of_stem[stem]}
        return folder_libraries.get(os.path.dirname(header), set())

    def resolve(name, includer):
        for base in (os.path.dirname(includer), source_root):
            candidate = os.path.normpath(os.path.join(base, name))
            if os.path.isfile(candidate) and candidate.startswith(source_root + os.sep):
                return candidate
        return None

    faults = []

    def check(path, reachable, who):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            return []
        headers = []
        for name in INCLUDE.findall(text):
            header = resolve(name, path)
            if not header:
                continue
            headers.append(header)
            own = owners(header)
            if (who, os.path.relpath(header, source_root)) in ALLOWED:
                continue
            if own and not (own & reachable):
                faults.append("%s (%s) includes %s of %s, which it does not link" % (
                    os.path.relpath(path, source_root), who, name, " or ".join(sorted(own))))
        return headers

    seen_headers = set()
    pending = []
    for path, target in sorted(sources.items()):
        pending.extend(check(path, reach(target, links, memo), target))
    while pending:
        header = pending.pop()
        if header in seen_headers:
            continue
        seen_headers.add(header)
        own = owners(header)
        if not own:
            continue
        reachable = set()
        for lib in own:
            reachable |= reach(lib, links, memo)
        pending.extend(check(header, reachable, " or ".join(sorted(own))))

    for fault in sorted(set(faults)):
        print(fault, file=sys.stderr)
    if faults:
        print("check_includes: %d include(s) of libraries not linked" % len(set(faults)),
              file=sys.stderr)
        return 1
    print("check_includes: %d sources and %d headers include only what they link" % (
        len(sources), len(seen_headers)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
