#!/usr/bin/env python3
"""Include circles among the parts of one program folder.

A part is a header and the sources that implement it: `name.h` with `name.cpp` and
`name_*.cpp` (the bridge's JEKBUS_*.cpp are all the core's); a source with no header of its
own is a part alone. Part A depends on part B when one of A's files includes B's header. A
circle is a set of parts that reach one another (a strongly connected set of two or more);
each is printed with its parts, and the direct two-way pairs in it.

    tools/include_circles.py software/common/jekbus/bridge
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def files_under(root):
    for folder, _, names in os.walk(root):
        for name in names:
            if name.endswith((".h", ".cpp")):
                yield os.path.join(folder, name)


def part_of(path, headers):
    stem = os.path.splitext(os.path.basename(path))[0]
    if stem in headers:
        return stem
    owners = [h for h in headers if stem.startswith(h + "_")]
    return max(owners, key=len) if owners else stem


def graph(root):
    paths = list(files_under(root))
    headers = {os.path.splitext(os.path.basename(p))[0] for p in paths if p.endswith(".h")}
    edges = {}
    for path in paths:
        source = part_of(path, headers)
        edges.setdefault(source, set())
        with open(path, encoding="utf-8", errors="replace") as f:
            for included in INCLUDE.findall(f.read()):
                target = os.path.splitext(os.path.basename(included))[0]
                if target in headers and target != source:
                    edges[source].add(target)
    return edges


def strongly_connected(edges):
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            out.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return out


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip())
        return 2
    edges = graph(sys.argv[1])
    circles = [g for g in strongly_connected(edges) if len(g) > 1]
    pairs = sorted({tuple(sorted((a, b))) for a in edges for b in edges[a] if a in edges.get(b, ())})
    for group in circles:
        print("circle: " + " ".join(group))
    for a, b in pairs:
        print("two-way: %s <-> %s" % (a, b))
    print("%d circle(s), %d part(s) in them, %d two-way pair(s)" %
          (len(circles), sum(len(g) for g in circles), len(pairs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
