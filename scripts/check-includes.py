#!/usr/bin/env python3
"""Checks that the imaging library's layers point one way.

Reads the `#include "imaging/..."` lines of imaging/**/*.h and *.cpp and reports
  - include cycles between files,
  - cycles between folders (every directory under imaging/ is a folder of its
    own: imaging/codecs/jpeg and imaging/codecs/tiff are two folders),
  - includes that point up the layer order (LAYERS below),
  - includes of a file that does not exist, and folders without a layer.

Usage: scripts/check-includes.py [SOURCE_ROOT]   (default: the current directory)
Exit status 0 with a one-line summary when all is well, 1 with the list of
problems otherwise, 2 when the tree cannot be read.
"""

import fnmatch
import os
import re
import sys

# Layer of each top folder under imaging/ (a folder's subfolders share its
# layer). A file may include files of its own layer or of lower ones.
LAYERS = {
    "model": 0,       # bitmaps, pixel formats, streams, listener/progress interfaces
    "platform": 1,    # canvas and metafile player
    "processing": 1,  # TLumivexProc, resampling, rotation
    "io": 2,          # TLumivexIO, parameters, registry, detection
    "metadata": 2,    # EXIF, IPTC, XMP, ICC
    "codecs": 3,      # codecs/<format>/ and codecs/coders/
    "formats": 4,     # the format list
    "view": 5,        # the image view on top of everything
}

# Edges that break the rules today, each with why it is tolerated. Entries are
# (including file, included file), shell patterns relative to the source root.
# Keep this list short: an entry goes with the edge it names (the checker
# notes entries that no longer match anything).
ALLOWED = []

INCLUDE = re.compile(r'^\s*#\s*include\s*"(imaging/[^"]+)"')


def folder_of(path):
    return os.path.dirname(path)


def layer_of(folder):
    parts = folder.split("/")
    return LAYERS.get(parts[1]) if len(parts) > 1 else None


def read_edges(root):
    """All (file, included file, line number) of imaging/, and the set of files."""
    files = set()
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, "imaging")):
        dirnames.sort()
        for name in filenames:
            if name.endswith((".h", ".cpp")):
                files.add(os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/"))
    edges = []
    for path in sorted(files):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if m:
                    edges.append((path, os.path.normpath(m.group(1)).replace(os.sep, "/"), number))
    return files, edges


def cycles(graph):
    """The cycles of a graph {node: set of nodes}, each as a closed list of
    nodes starting at its smallest one: the strongly connected parts are found
    first (Tarjan, iterative), then the shortest cycle through each of their
    edges."""
    index, low, on_stack, stack, parts = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                part = set()
                while True:
                    n = stack.pop()
                    on_stack.discard(n)
                    part.add(n)
                    if n == node:
                        break
                if len(part) > 1 or node in graph.get(node, ()):
                    parts.append(part)
    # Every edge inside a part lies on a cycle: the shortest one through each
    # edge, each distinct cycle once, so that no cycle hides another.
    result = set()
    for part in parts:
        for a in sorted(part):
            for b in sorted(graph.get(a, ())):
                if b not in part:
                    continue
                previous, queue = {b: None}, [b]
                while queue and a not in previous:
                    node = queue.pop(0)
                    for child in sorted(graph.get(node, ())):
                        if child in part and child not in previous:
                            previous[child] = node
                            queue.append(child)
                path, node = [], a
                while node is not None:
                    path.append(node)
                    node = previous[node]
                cycle = [a] + path[::-1][:-1] if a != b else [a]
                k = cycle.index(min(cycle))
                cycle = cycle[k:] + cycle[:k]
                result.add(tuple(cycle + [cycle[0]]))
    return [list(c) for c in sorted(result)]


def main(argv):
    root = argv[1] if len(argv) > 1 else "."
    if not os.path.isdir(os.path.join(root, "imaging")):
        print(f"check-includes: no imaging/ folder under {root}", file=sys.stderr)
        return 2
    files, edges = read_edges(root)
    problems, used = [], set()

    checked = []
    for src, dst, line in edges:
        if dst not in files:
            problems.append(f"{src}:{line}: includes {dst}, which does not exist")
            continue
        hit = [i for i, (a, b) in enumerate(ALLOWED) if fnmatch.fnmatchcase(src, a) and fnmatch.fnmatchcase(dst, b)]
        if hit:
            used.update(hit)
            continue
        checked.append((src, dst, line))

    for folder in sorted({folder_of(f) for f in files}):
        if layer_of(folder) is None:
            problems.append(f"{folder}/: folder has no layer (add it to LAYERS in {os.path.basename(argv[0])})")

    for src, dst, line in checked:
        s, d = layer_of(folder_of(src)), layer_of(folder_of(dst))
        if s is not None and d is not None and d > s:
            problems.append(f"{src}:{line}: includes {dst}: layer {folder_of(src)} ({s}) "
                            f"may not include layer {folder_of(dst)} ({d})")

    file_graph, folder_graph, via = {}, {}, {}
    for src, dst, line in checked:
        file_graph.setdefault(src, set()).add(dst)
        a, b = folder_of(src), folder_of(dst)
        if a != b:
            folder_graph.setdefault(a, set()).add(b)
            via.setdefault((a, b), []).append(f"{src}:{line} -> {dst}")

    for cycle in cycles(file_graph):
        problems.append("file include cycle: " + " -> ".join(cycle))
    for cycle in cycles(folder_graph):
        lines = ["folder cycle: " + " -> ".join(cycle)]
        for a, b in zip(cycle, cycle[1:]):
            if layer_of(a) is not None and layer_of(b) is not None and layer_of(b) < layer_of(a):
                lines.append(f"    {a} -> {b}: {len(via[(a, b)])} include(s) down the layers")
            else:
                lines += [f"    {e}" for e in via[(a, b)]]
        problems.append("\n".join(lines))

    if problems:
        print(f"check-includes: {len(problems)} problem(s) in the includes of imaging/:")
        for p in problems:
            print("  " + p)
        return 1
    stale = [ALLOWED[i] for i in range(len(ALLOWED)) if i not in used]
    for a, b in stale:
        print(f"check-includes: note: allow-list entry {a} -> {b} matches no include any more; remove it")
    folders = len({folder_of(f) for f in files})
    allowed_note = f" ({len(ALLOWED) - len(stale)} allow-listed edge patterns in use)" if len(ALLOWED) > len(stale) else ""
    print(f"check-includes: {len(files)} files, {folders} folders, {len(edges)} includes: "
          f"no include cycles, layers point one way{allowed_note}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
