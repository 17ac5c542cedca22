#!/usr/bin/python3
"""Checks the floors of the sources below filter_server/Filter.

Every folder of filter_server/Filter stands on one floor; a file may include
a file of its own folder or of a folder on a lower floor, never one of a
higher floor nor one of another folder on its own floor. On top of that the
folders and the modules (a .h with the .cpp of the same name beside it; a
.cpp without a header of its name joins the one header of its folder it
includes, when it includes exactly one) form no circle.

usage: check_floors.py <source root>   (the folder that holds filter_server/)
Prints every offending include and circle and exits 1; prints the figures
and exits 0 when there is none.
"""
import os
import re
import sys

# The floors, lowest first: the ground floor (log, parameters, threads, the
# model, the run record, files and ranks), the division of the volume, the
# readers and the writers side by side, the driver, the process entry.
FLOORS = [
    ["core"],
    ["division"],
    ["input", "filter_io_plot3d", "output", "manifest"],
    ["driver"],
    ["<entry>"],
]
# Files at the root of filter_server/Filter: the process entry only.
ROOT_FILES = {"main.cpp": "<entry>"}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def folder_of(rel):
    parts = rel.split("/")
    if len(parts) == 1:
        return ROOT_FILES.get(rel)
    return parts[0]


def strongly_connected(nodes, edges):
    """Tarjan's algorithm, iterative; returns the components of more than
    one node and the nodes that include themselves."""
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = [0]
    for root in sorted(nodes):
        if root in index:
            continue
        work = [(root, iter(sorted(edges.get(root, ()))))]
        index[root] = low[root] = counter[0]
        counter[0] += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, it = work[-1]
            advanced = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(edges.get(nxt, ())))))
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
                comp = []
                while True:
                    n = stack.pop()
                    on_stack.discard(n)
                    comp.append(n)
                    if n == node:
                        break
                if len(comp) > 1 or node in edges.get(node, ()):
                    out.append(sorted(comp))
    return out


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-4], file=sys.stderr)
        return 2
    base = os.path.join(sys.argv[1], "filter_server", "Filter")
    floor = {}
    for level, folders in enumerate(FLOORS):
        for f in folders:
            floor[f] = level

    files = []
    for dirpath, _, names in os.walk(base):
        for n in names:
            if n.endswith((".h", ".cpp")):
                files.append(os.path.relpath(os.path.join(dirpath, n), base).replace(os.sep, "/"))
    files.sort()
    known = set(files)

    problems = []
    includes = {}
    for rel in files:
        folder = folder_of(rel)
        if folder not in floor:
            problems.append(f"{rel}: its folder is on no floor (add it to FLOORS in {sys.argv[0]})")
            continue
        with open(os.path.join(base, rel), encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        targets = []
        for name in INCLUDE.findall(text):
            if name in known:
                targets.append(name)
            elif os.path.normpath(os.path.join(os.path.dirname(rel), name)).replace(os.sep, "/") in known:
                problems.append(f"{rel}: includes \"{name}\" relative to its folder; name it from filter_server/Filter")
        includes[rel] = targets

    edges_seen = 0
    folder_edges = {}
    for rel, targets in includes.items():
        a = folder_of(rel)
        for t in targets:
            edges_seen += 1
            b = folder_of(t)
            if b not in floor:
                continue
            if a != b:
                folder_edges.setdefault(a, set()).add(b)
            if floor[b] > floor[a]:
                problems.append(f"{rel}: includes {t} upward ({a} on floor {floor[a]}, {b} on floor {floor[b]})")
            elif floor[b] == floor[a] and a != b:
                problems.append(f"{rel}: includes {t} across its floor ({a} and {b} both on floor {floor[a]})")

    # Modules: a header with the .cpp of its name; a .cpp without one joins
    # the single header of its folder it includes.
    module = {}
    for rel in files:
        if rel.endswith(".h"):
            module[rel] = rel[:-2]
    for rel in files:
        if not rel.endswith(".cpp"):
            continue
        stem = rel[:-4]
        if stem + ".h" in known:
            module[rel] = stem
            continue
        own = [t for t in includes.get(rel, []) if t.endswith(".h") and os.path.dirname(t) == os.path.dirname(rel)]
        module[rel] = own[0][:-2] if len(own) == 1 else stem
    module_edges = {}
    for rel, targets in includes.items():
        for t in targets:
            a, b = module[rel], module[t]
            if a != b:
                module_edges.setdefault(a, set()).add(b)

    for comp in strongly_connected(set(folder_edges) | {b for s in folder_edges.values() for b in s}, folder_edges):
        problems.append("a circle between folders: " + " <-> ".join(comp))
    for comp in strongly_connected(set(module.values()), module_edges):
        problems.append("a circle between modules: " + " <-> ".join(comp))

    if problems:
        for p in problems:
            print(p)
        print(f"{len(problems)} problems in the floors of {base}")
        return 1
    floors = " -> ".join("+".join(f) for f in FLOORS)
    print(f"floors {floors}: {len(files)} files, {len(set(module.values()))} modules, "
          f"{edges_seen} includes, 0 upward or across, 0 circles between folders or modules")
    return 0


if __name__ == "__main__":
    sys.exit(main())
