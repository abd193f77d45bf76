#!/usr/bin/env python3
"""Turns default_tree.table into the C++ source of getDefaultTree.

The built-in text is written as one raw-string fragment per top-level node, so the source
reads like the table. The build stops when the table is inconsistent: a container without
its line, a line that nothing uses, a reference loop, an array template without "id" 0, or a
meta-key count other than the one the table states.

usage: gen_default_tree.py TABLE OUTPUT.cpp
"""
import json
import re
import sys


class TableError(Exception):
    pass


def split_members(text):
    """Splits 'a 1; b "x; y"; c {}' at the semicolons that stand outside quotes."""
    parts, cur, quoted, escaped = [], [], False, False
    for ch in text:
        if quoted:
            cur.append(ch)
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                quoted = False
        elif ch == '"':
            quoted = True
            cur.append(ch)
        elif ch == ";":
            parts.append("".join(cur).strip())
            cur = []
        else:
            cur.append(ch)
    if quoted:
        raise TableError("unterminated text in: " + text)
    parts.append("".join(cur).strip())
    return [p for p in parts if p]


def check_literal(value, where):
    if value in ("{}", "[]"):
        return
    try:
        json.loads(value)
    except ValueError:
        raise TableError("%s: %r is no JSON value" % (where, value))


def read_table(path):
    rows, order, endpoints, counts = {}, [], {}, []
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            where = "%s:%d" % (path, lineno)
            if line.startswith("@"):
                m = re.fullmatch(r"@(\w+)\s*=\s*(.+)", line)
                if not m:
                    raise TableError(where + ": bad value line")
                check_literal(m.group(2), where)
                endpoints[m.group(1)] = m.group(2)
                continue
            if line.startswith("!count"):
                m = re.fullmatch(r"!count\s+(\S+)\s+(\S+)\s+(\d+)", line)
                if not m:
                    raise TableError(where + ": bad count line")
                counts.append((m.group(1), m.group(2), int(m.group(3)), where))
                continue
            if "|" not in line:
                raise TableError(where + ": no '|'")
            cpath, body = (s.strip() for s in line.split("|", 1))
            if cpath in rows:
                raise TableError(where + ": second line for " + cpath)
            if body.startswith("="):
                rows[cpath] = ("ref", body[1:].strip(), where)
            else:
                members = []
                for part in split_members(body):
                    name, _, value = part.partition(" ")
                    value = value.strip()
                    if not name or not value:
                        raise TableError(where + ": bad member " + repr(part))
                    if value.startswith("@"):
                        if value[1:] not in endpoints:
                            raise TableError(where + ": unknown value " + value)
                        value = endpoints[value[1:]]
                    check_literal(value, where)
                    members.append((name, value))
                rows[cpath] = ("members", members, where)
            order.append(cpath)
    return rows, counts


class Builder:
    def __init__(self, rows):
        self.rows = rows
        self.used = set()

    def members_of(self, path, stack=()):
        if path in stack:
            raise TableError("reference loop at " + path)
        if path not in self.rows:
            raise TableError("no line for container " + path)
        self.used.add(path)
        kind, body, where = self.rows[path]
        if kind == "ref":
            return self.members_of(body, stack + (path,))
        return body, path

    def build(self, path, stack=()):
        """The container at path as a list of (name, value); value is a literal, a dict
        marker ('obj', members) or ('arr', [template])."""
        members, source = self.members_of(path, stack)
        out = []
        for name, value in members:
            if value == "{}":
                out.append((name, ("obj", self.build_child(path, source, name, stack))))
            elif value == "[]":
                out.append((name, ("arr", [self.build_child(path, source, name + "/0", stack)])))
            else:
                out.append((name, value))
        return out

    def build_child(self, path, source, tail, stack):
        # Sub-containers of a referenced container are those of the path it refers to.
        base = path if source == path else source
        child = (base.rstrip("/") + "/" + tail) if base != "/" else "/" + tail
        return self.build(child, stack + (path,))


def text_of(members):
    return "{" + ",".join('"%s":%s' % (n, value_text(v)) for n, v in members) + "}"


def value_text(v):
    if isinstance(v, tuple):
        kind, body = v
        if kind == "obj":
            return text_of(body)
        return "[" + ",".join(text_of(e) for e in body) + "]"
    return v


def containers(members, path=""):
    """Yields (path, members) of every container, arrays by their template element."""
    yield path or "/", members
    for name, v in members:
        if isinstance(v, tuple):
            kind, body = v
            if kind == "obj":
                yield from containers(body, path + "/" + name)
            else:
                for i, e in enumerate(body):
                    yield from containers(e, "%s/%s/%d" % (path, name, i))


def check(tree, counts, builder):
    unused = set(builder.rows) - builder.used
    if unused:
        raise TableError("lines that no container uses: " + ", ".join(sorted(unused)))
    for cpath, members in containers(tree):
        if re.search(r"/0$", cpath):
            ids = [v for n, v in members if n == "id"]
            if ids != ["0"]:
                raise TableError(cpath + ": an array template needs exactly one \"id\" 0")
        names = [n for n, _ in members]
        if len(names) != len(set(names)):
            raise TableError(cpath + ": repeated member names")
    for key, value, expected, where in counts:
        if key == "top-level":
            got = len(tree)
        else:
            got = sum(1 for _, members in containers(tree)
                      if any(n == key and (value == "*" or v == value) for n, v in members))
        if got != expected:
            raise TableError("%s: %s %s found %d times, expected %d" % (where, key, value, got, expected))


def cpp_raw(text):
    delim = "QOTREE"
    if ")" + delim + '"' in text:
        raise TableError("raw-string delimiter inside the text")
    return 'R"%s(%s)%s"' % (delim, text, delim)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    table, output = argv[1], argv[2]
    try:
        rows, counts = read_table(table)
        builder = Builder(rows)
        tree = builder.build("/")
        check(tree, counts, builder)
    except TableError as e:
        sys.stderr.write("gen_default_tree: %s\n" % e)
        return 1
    fragments = ['"%s":%s' % (n, value_text(v)) for n, v in tree]
    whole = "{" + ",".join(fragments) + "}"
    json.loads(whole)  # the result must be one valid document
    lines = [
        "// Generated by gen_default_tree.py from default_tree.table; do not edit.",
        "#include <string>",
        "",
        "#include \"Initializer.h\"",
        "",
        "namespace {",
        "// One fragment per top-level node, in the order of the tree.",
        "const char* const kDefaultTreeFragments[] = {",
    ]
    lines += ["    " + cpp_raw(f) + "," for f in fragments]
    lines += [
        "};",
        "}  // namespace",
        "",
        "const std::size_t kDefaultTreeTextLength = %d;" % len(whole),
        "",
        "void getDefaultTree(std::string& returnStr) {",
        "    returnStr.clear();",
        "    returnStr.reserve(kDefaultTreeTextLength);",
        "    returnStr += '{';",
        "    bool first = true;",
        "    for (const char* fragment : kDefaultTreeFragments) {",
        "        if (!first) returnStr += ',';",
        "        returnStr += fragment;",
        "        first = false;",
        "    }",
        "    returnStr += '}';",
        "}",
        "",
    ]
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
