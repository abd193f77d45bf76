#!/usr/bin/env python3
"""Finds include circles among the headers and sources of a folder.

A quoted include ("name.h") is resolved first against the including file's folder, then
against the project's include folders, in order: those given with -I, then those of the
build's compile_commands.json (the -I and -iquote flags), or, without one, those the
CMakeLists.txt files name in target_include_directories. Angle-bracket includes are system
headers and are not followed. Only files inside the checked folder take part; an include
that resolves outside it ends there.

Two views are counted:
  files    a circle of files that include one another (A.h -> B.h -> A.h);
  modules  a header and the source of the same name in the folder count as one module, so
           A.cpp -> B.h with B.cpp -> A.h is a circle A <-> B (two units calling each other).

Each circle is printed once (starting at its smallest name) and each view ends with a count.
Exit status 0 whether circles were found or not; 2 for a bad argument.

  tools/include_circles.py software/common/jekbus [--view files|modules|both] [-I dir]...
"""

import argparse
import json
import os
import re
import shlex
import sys

HEADER_EXTENSIONS = (".h", ".hh", ".hpp", ".hxx", ".inl")
SOURCE_EXTENSIONS = (".c", ".cc", ".cpp", ".cxx")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
LINE_COMMENT = re.compile(r"//[^\n]*")
BLOCK_COMMENT = re.compile(r"/\*.*?\*/", re.DOTALL)
CIRCLE_LIMIT = 10000


def project_root(start):
    folder = os.path.abspath(start)
    while True:
        if os.path.isdir(os.path.join(folder, ".git")) or os.path.isfile(os.path.join(folder, ".git")):
            return folder
        parent = os.path.dirname(folder)
        if parent == folder:
            return os.path.abspath(start)
        folder = parent


def dirs_from_compile_commands(path):
    found = []
    with open(path, encoding="utf-8") as handle:
        entries = json.load(handle)
    for entry in entries:
        words = entry.get("arguments") or shlex.split(entry.get("command", ""))
        directory = entry.get("directory", "")
        i = 0
        while i < len(words):
            word = words[i]
            value = None
            for flag in ("-I", "-iquote", "-isystem"):
                if word == flag and i + 1 < len(words):
                    value = words[i + 1]
                    i += 1
                    break
                if word.startswith(flag) and len(word) > len(flag):
                    value = word[len(flag):]
                    break
            if value is not None:
                found.append(os.path.normpath(os.path.join(directory, value)))
            i += 1
    return found


def dirs_from_cmake(root):
    found = []
    call = re.compile(r"target_include_directories\s*\((.*?)\)", re.DOTALL)
    for folder, subfolders, names in os.walk(root):
        subfolders[:] = [s for s in subfolders if not s.startswith(".") and not s.startswith("build")]
        for listfile in sorted(n for n in names if n == "CMakeLists.txt" or n.endswith(".cmake")):
            with open(os.path.join(folder, listfile), encoding="utf-8", errors="replace") as handle:
                text = re.sub(r"#[^\n]*", "", handle.read())
            for arguments in call.findall(text):
                found += dirs_of_call(arguments, folder, root)
    return found


def dirs_of_call(arguments, folder, root):
    # The list file's own folder stands for the current source folder: right for a
    # CMakeLists.txt and for the <part>.cmake files this project includes from their parent.
    keywords = {"PUBLIC", "PRIVATE", "INTERFACE", "SYSTEM", "BEFORE", "AFTER"}
    found = []
    for token in arguments.split()[1:]:
        if token in keywords:
            continue
        for variable in ("${CMAKE_CURRENT_SOURCE_DIR}", "${CMAKE_CURRENT_LIST_DIR}"):
            token = token.replace(variable, folder)
        for variable in ("${CMAKE_SOURCE_DIR}", "${PROJECT_SOURCE_DIR}"):
            token = token.replace(variable, root)
        if "$" not in token:
            found.append(os.path.normpath(os.path.join(folder, token)))
    return found


def unique(items):
    seen = set()
    kept = []
    for item in items:
        if item not in seen:
            seen.add(item)
            kept.append(item)
    return kept


def files_of(folder):
    found = []
    for place, subfolders, names in os.walk(folder):
        subfolders.sort()
        for name in sorted(names):
            if name.endswith(HEADER_EXTENSIONS + SOURCE_EXTENSIONS):
                found.append(os.path.normpath(os.path.join(place, name)))
    return found


def includes_of(path):
    with open(path, encoding="utf-8", errors="replace") as handle:
        text = handle.read()
    text = BLOCK_COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"), text)
    text = LINE_COMMENT.sub("", text)
    return INCLUDE.findall(text)


def resolve(name, including, include_dirs):
    for folder in [os.path.dirname(including)] + include_dirs:
        candidate = os.path.normpath(os.path.join(folder, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def file_graph(files, include_dirs):
    """The includes among the files, and the quoted names that resolved nowhere."""
    inside = set(files)
    graph = {path: set() for path in files}
    missing = []
    for path in files:
        for name in includes_of(path):
            target = resolve(name, path, include_dirs)
            if target is None:
                missing.append((path, name))
            elif target in inside:
                graph[path].add(target)
    return graph, missing


def module_graph(graph, folder):
    def module(path):
        stem = os.path.splitext(os.path.basename(path))[0]
        return stem

    # Stems that name more than one header or more than one source stay apart, by relative path.
    counts = {}
    for path in graph:
        key = (module(path), path.endswith(HEADER_EXTENSIONS))
        counts[key] = counts.get(key, 0) + 1

    def name(path):
        stem = module(path)
        if counts.get((stem, True), 0) > 1 or counts.get((stem, False), 0) > 1:
            return os.path.relpath(path, folder)
        return stem

    merged = {}
    for path, targets in graph.items():
        source = name(path)
        merged.setdefault(source, set())
        for target in targets:
            other = name(target)
            if other != source:
                merged[source].add(other)
    return merged


def strongly_connected(graph):
    index = {}
    low = {}
    stack = []
    on_stack = set()
    components = []
    counter = [0]

    for start in sorted(graph):
        if start in index:
            continue
        # Iterative Tarjan: (node, iterator over its successors).
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = counter[0]
                    counter[0] += 1
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(sorted(graph[successor]))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[node] = min(low[node], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                components.append(sorted(component))
    return components


def circles_in(graph, component):
    """Every elementary circle inside one strongly connected component (Johnson), up to the limit."""
    members = set(component)
    sub = {node: sorted(t for t in graph[node] if t in members) for node in component}
    circles = []
    order = sorted(component)
    for position, start in enumerate(order):
        allowed = set(order[position:])
        blocked = set()
        blocked_by = {node: set() for node in allowed}
        path = [start]
        blocked.add(start)
        work = [(start, iter([t for t in sub[start] if t in allowed]))]
        found_on = {start: False}

        def unblock(node):
            pending = [node]
            while pending:
                current = pending.pop()
                if current in blocked:
                    blocked.discard(current)
                    pending.extend(blocked_by[current])
                    blocked_by[current].clear()

        while work:
            node, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor == start:
                    circles.append(list(path))
                    found_on[node] = True
                    if len(circles) >= CIRCLE_LIMIT:
                        return circles, True
                elif successor not in blocked:
                    path.append(successor)
                    blocked.add(successor)
                    found_on[successor] = False
                    work.append((successor, iter([t for t in sub[successor] if t in allowed])))
                    advanced = True
                    break
            if advanced:
                continue
            work.pop()
            path.pop()
            if found_on[node]:
                unblock(node)
            else:
                for successor in sub[node]:
                    if successor in allowed:
                        blocked_by[successor].add(node)
            if work:
                parent = work[-1][0]
                found_on[parent] = found_on[parent] or found_on[node]
    return circles, False


def report(title, graph, label):
    components = [c for c in strongly_connected(graph) if len(c) > 1 or c[0] in graph[c[0]]]
    total = 0
    cut = False
    print("== %s" % title)
    for component in sorted(components):
        circles, truncated = circles_in(graph, component)
        cut = cut or truncated
        for circle in sorted(circles, key=lambda c: (len(c), c)):
            print("  " + " -> ".join(label(node) for node in circle + [circle[0]]))
        total += len(circles)
    more = " (stopped at %d in a tangle)" % CIRCLE_LIMIT if cut else ""
    print("%s: %d circle(s) in %d tangle(s)%s" % (title, total, len(components), more))
    return total


def main():
    parser = argparse.ArgumentParser(description="Include circles among a folder's headers and sources.")
    parser.add_argument("folders", nargs="+", help="folders to check, each on its own")
    parser.add_argument("-I", dest="include_dirs", action="append", default=[], help="an include folder")
    parser.add_argument("--compile-commands", help="compile_commands.json (default: <project>/build/)")
    parser.add_argument("--view", choices=("files", "modules", "both"), default="both")
    arguments = parser.parse_args()

    for folder in arguments.folders:
        if not os.path.isdir(folder):
            print("include_circles: no such folder: %s" % folder, file=sys.stderr)
            return 2
    root = project_root(arguments.folders[0])
    include_dirs = [os.path.abspath(d) for d in arguments.include_dirs]
    commands = arguments.compile_commands or os.path.join(root, "build", "compile_commands.json")
    if os.path.isfile(commands):
        include_dirs += dirs_from_compile_commands(commands)
    else:
        if arguments.compile_commands:
            print("include_circles: no such file: %s" % commands, file=sys.stderr)
            return 2
        include_dirs += dirs_from_cmake(root)
    include_dirs = [d for d in unique(include_dirs) if os.path.isdir(d)]

    grand = 0
    for folder in arguments.folders:
        folder = os.path.abspath(folder)
        files = files_of(folder)
        graph, missing = file_graph(files, include_dirs)
        name = os.path.relpath(folder, root)
        print("%s: %d files, %d includes inside, %d quoted includes found nowhere"
              % (name, len(files), sum(len(t) for t in graph.values()), len(missing)))
        for path, included in missing:
            print("  not found: %s in %s" % (included, os.path.relpath(path, folder)))
        if arguments.view in ("files", "both"):
            grand += report(name + " files", graph, lambda node: os.path.relpath(node, folder))
        if arguments.view in ("modules", "both"):
            grand += report(name + " modules", module_graph(graph, folder), lambda node: node)
    return 0


if __name__ == "__main__":
    sys.exit(main())
