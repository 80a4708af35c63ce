#!/usr/bin/env python3
"""Loops of units that include each other, across the source tree.

A unit is a header with its source (tresource.h and tresource.cpp are one
unit, tresource): a source including a header of a higher layer closes a loop
whenever that layer's units reach the first one's header, even though no file
includes itself. A quoted include is resolved as the build resolves it: beside
the including file, in the including library's folder, then under the include
roots (the library names, implibs/, corvane/, testsupport/). Prints the number
of loops and the size of the largest, then each loop's units, largest first.

    python3 scripts/includeloops.py [source root] [--under FOLDER] [--units N]
    --under: only the loops of units below FOLDER (corvane, Halvetor, ...)
    exit status 1 when a loop holds more than N units (default: no limit)
"""
import argparse
import os
import re
import sys

SOURCES = (".h", ".hpp", ".cpp", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def source_files(root):
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        dirs[:] = [d for d in dirs if not (rel == "." and (d.startswith("build") or d.startswith(".")))]
        for name in files:
            if name.endswith(SOURCES):
                yield os.path.normpath(os.path.join(rel, name))


def own_folder(path):
    parts = path.split("/")
    if parts[0] == "implibs" and len(parts) > 2:
        return "implibs/" + parts[1]
    return parts[0]


def resolve(files, path, written):
    # The top of the tree stands for the include root of library names, whose
    # links are the top folders; Seldrin's root is implibs/.
    for r in (os.path.dirname(path), own_folder(path), "", "implibs", "corvane", "testsupport"):
        candidate = os.path.normpath(os.path.join(r, written))
        if candidate in files:
            return candidate
    return None


def unit(path):
    return os.path.splitext(path)[0]


def loops(graph):
    """Strongly connected components of more than one node (Tarjan, iterative)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, edges = work[-1]
            advanced = False
            for nxt in edges:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph[nxt]))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return sorted(found, key=lambda c: (-len(c), c))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("--under", default="", help="only the loops of units below this folder")
    parser.add_argument("--units", type=int, default=None, help="fail when a loop holds more units")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    files = set(source_files(root))
    graph = {unit(f): set() for f in files}
    for f in files:
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as text:
            for written in INCLUDE.findall(text.read()):
                target = resolve(files, f, written)
                if target and unit(target) != unit(f):
                    graph[unit(f)].add(unit(target))
    under = args.under.rstrip("/") + "/" if args.under else ""
    found = [c for c in loops(graph) if all(u.startswith(under) for u in c)]
    print(f"{len(found)} loops, largest {len(found[0]) if found else 0} units")
    for component in found:
        print(f"{len(component)}: " + " ".join(component))
    return 1 if args.units is not None and found and len(found[0]) > args.units else 0


if __name__ == "__main__":
    sys.exit(main())
