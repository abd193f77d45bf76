#!/usr/bin/env python3
"""Generates the data-object classes from their declarative descriptions.

Each family file (classes/<family>.py) holds one Python literal, CLASSES = [ {...}, ... ],
one dict per class, and optionally a second, ENUMS = {...}: enumeration tables that members of
the family name instead of repeating them. README.md beside the classes explains the format.
The generator reads every family file given (to check references across families) and writes
one header and one source per class, named after the class (QoCenterButton:
qo_center_button.h/.cpp), into the output folder. A file is rewritten only when its text
changes, so an edit of one class recompiles only what depends on it.

  qo_json_gen.py --kinds qo_json_obj.h --out DIR --list FAMILY...     print the files made
  qo_json_gen.py --kinds qo_json_obj.h --out DIR --family F FAMILY... write the classes of F
  qo_json_gen.py --kinds qo_json_obj.h --out DIR --index FAMILY...    write the index headers
"""

import argparse
import ast
import os
import re
import sys

FIELD_TYPES = {
    # type: (C++ value type, setter parameter type)
    "int": ("int", "int"),
    "double": ("double", "double"),
    "bool": ("bool", "bool"),
    "string": ("std::string", "const std::string&"),
}

CPP_KEYWORDS = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char16_t char32_t
class compl const constexpr const_cast continue decltype default delete do double dynamic_cast
else enum explicit export extern false float for friend goto if inline int long mutable
namespace new noexcept not not_eq nullptr operator or or_eq private protected public register
reinterpret_cast return short signed sizeof static static_assert static_cast struct switch
template this thread_local throw true try typedef typeid typename union unsigned using virtual
void volatile wchar_t while xor xor_eq
""".split())

# Names the generated classes use themselves.
RESERVED_MEMBERS = {"jsonWord", "objType", "getJsonWord", "setJsonWord", "searchParse",
                    "toJsonNode", "toJson", "copyValid", "copyAll", "setInvalidAll",
                    "parseMembers", "makeChildren", "deleteAll"}

CLASS_OPTIONS = {"class", "kind", "name", "path", "members", "wrapper", "self_node", "file",
                 "custom", "extra_decls", "extra_includes", "comment"}
OPS = {"toJsonNode", "toJson", "searchParse", "copyValid", "copyAll", "setInvalidAll"}
MEMBER_OPTIONS = {
    "field": {"key", "type", "member", "accessor", "init", "values", "enum", "min", "max",
              "comment"},
    "child": {"key", "type", "class", "member", "accessor", "flag", "comment"},
    "structs": {"key", "type", "member", "accessor", "record", "members", "start_valid",
                "comment"},
    "object": {"key", "type", "class", "member", "accessor", "flag", "comment"},
}
WRAPPER_OPTIONS = {"element", "literal", "member", "count_ctor"}


class DescriptionError(Exception):
    pass


def cap(name):
    return name[:1].upper() + name[1:]


def file_stem(class_name):
    """QoSystemCommandRequest -> qo_system_command_request; QoAPDetails -> qo_ap_details."""
    base = class_name[2:] if class_name.startswith("Qo") else class_name
    words = re.findall(r"[A-Z]+(?=[A-Z][a-z])|[A-Z]?[a-z0-9]+|[A-Z]+", base)
    return "qo_" + "_".join(w.lower() for w in words)


def c_string(text):
    out = ['"']
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ord(ch) < 0x20:
            out.append("\\%03o" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def c_number(value, kind):
    if kind == "int":
        return str(int(value))
    text = repr(float(value))
    return text


# ---------------------------------------------------------------- loading


def load_family(path):
    with open(path, encoding="utf-8") as f:
        source = f.read()
    tree = ast.parse(source, filename=path)
    literals = {}
    for node in tree.body:
        if isinstance(node, ast.Assign) and len(node.targets) == 1 \
                and isinstance(node.targets[0], ast.Name) and node.targets[0].id in ("CLASSES", "ENUMS"):
            name = node.targets[0].id
            try:
                literals[name] = ast.literal_eval(node.value)
            except ValueError as e:
                raise DescriptionError("%s: %s must be a plain literal (%s)" % (path, name, e))
    if "CLASSES" not in literals:
        raise DescriptionError("%s: no CLASSES = [...]" % path)
    classes = literals["CLASSES"]
    if not isinstance(classes, list):
        raise DescriptionError("%s: CLASSES must be a list" % path)
    enums = literals.get("ENUMS", {})
    if not isinstance(enums, dict):
        raise DescriptionError("%s: ENUMS must be a dict of name: [(enumerator, text), ...]" % path)
    family = os.path.splitext(os.path.basename(path))[0]
    for c in classes:
        if not isinstance(c, dict):
            raise DescriptionError("%s: every class is a dict" % path)
        c["_family"] = family
        c["_source"] = os.path.basename(path)
        use_shared_enums(c, c.get("members"), enums, path)
    return classes


def use_shared_enums(c, members, enums, path):
    """Replaces "values": "<name>" by the family's ENUMS table of that name (a copy)."""
    if not isinstance(members, list):
        return
    for m in members:
        if not isinstance(m, dict):
            continue
        if isinstance(m.get("values"), str):
            if m["values"] not in enums:
                raise DescriptionError("%s: %s: member %r: ENUMS has no table %r"
                                       % (path, c.get("class"), m.get("key"), m["values"]))
            m["values"] = list(enums[m["values"]])
        use_shared_enums(c, m.get("members"), enums, path)


def load_kinds(header):
    with open(header, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"enum QoJsonObjType : int \{(.*?)\};", text, re.S)
    if not m:
        raise DescriptionError("%s: no QoJsonObjType" % header)
    return re.findall(r"\b(k\w+Obj|kObjError)\b", m.group(1))


# ---------------------------------------------------------------- checking


class Model:
    def __init__(self, classes, kinds):
        self.classes = classes
        self.by_name = {}
        self.kinds = kinds
        for c in classes:
            name = c.get("class")
            where = "%s: class %r" % (c.get("_source"), name)
            if not isinstance(name, str) or not re.match(r"^Qo[A-Za-z0-9_]+$", name):
                raise DescriptionError("%s: a class name is Qo + CamelCase" % where)
            if name in self.by_name:
                raise DescriptionError("%s: described twice" % where)
            self.by_name[name] = c
        used_kinds = {}
        for c in classes:
            self.check_class(c, used_kinds)

    def err(self, c, text):
        raise DescriptionError("%s: %s: %s" % (c["_source"], c["class"], text))

    def check_class(self, c, used_kinds):
        unknown = set(k for k in c if not k.startswith("_")) - CLASS_OPTIONS
        if unknown:
            self.err(c, "unknown options %s" % sorted(unknown))
        for req in ("kind", "name", "path"):
            if req not in c:
                self.err(c, "needs %r" % req)
        if c["kind"] not in self.kinds:
            self.err(c, "kind %s is not a QoJsonObjType value" % c["kind"])
        if c["kind"] in used_kinds:
            self.err(c, "kind %s is also the kind of %s" % (c["kind"], used_kinds[c["kind"]]))
        used_kinds[c["kind"]] = c["class"]
        if not isinstance(c["name"], str):
            self.err(c, "name (the default name) is a text")
        c["_path"] = self.check_path(c)
        c.setdefault("file", file_stem(c["class"]))
        c.setdefault("custom", [])
        c.setdefault("extra_decls", [])
        c.setdefault("extra_includes", [])
        c.setdefault("self_node", False)
        for op in c["custom"]:
            if op not in OPS:
                self.err(c, "custom operation %r is none of %s" % (op, sorted(OPS)))
        if "wrapper" in c:
            if "members" in c:
                self.err(c, "a wrapper has no members besides its list")
            w = c["wrapper"]
            if not isinstance(w, dict) or set(w) - WRAPPER_OPTIONS or "element" not in w \
                    or "literal" not in w:
                self.err(c, "wrapper is {\"element\": class, \"literal\": text[, \"member\", "
                         "\"count_ctor\"]}")
            if w["element"] not in self.by_name:
                self.err(c, "element class %s is not described" % w["element"])
            el = w["element"]
            w.setdefault("member", el[2:3].lower() + el[3:])
            w.setdefault("count_ctor", False)
            if not isinstance(w["count_ctor"], bool):
                self.err(c, "wrapper option \"count_ctor\" is True or False")
            c["members"] = []
        else:
            if not isinstance(c.get("members"), list):
                self.err(c, "needs \"members\" (a list, in key order) or \"wrapper\"")
            self.check_members(c, c["members"], record=False)

    def check_path(self, c):
        path = c["path"]
        if path == "bare":
            return None
        if not isinstance(path, list) or not all(isinstance(p, str) for p in path):
            self.err(c, "path is \"bare\" or a list of ancestor keys (\"key[]\" for an array)")
        levels = []
        for p in path:
            if p.endswith("[]"):
                levels.append((p[:-2], True))
            else:
                levels.append((p, False))
        return levels

    def check_members(self, c, members, record):
        names = set()
        keys = set()
        for m in members:
            if not isinstance(m, dict) or "key" not in m or "type" not in m:
                self.err(c, "every member has a \"key\" and a \"type\"")
            t = m["type"]
            if t in FIELD_TYPES or t == "enum":
                kind = "field"
            elif t in ("child", "structs", "object"):
                kind = t
            else:
                self.err(c, "member %r: unknown type %r" % (m["key"], t))
            if record and kind in ("child", "structs"):
                self.err(c, "a record holds fields and objects only")
            if not record and kind == "object":
                self.err(c, "an object held by value lives in a struct-array record")
            unknown = set(m) - MEMBER_OPTIONS[kind]
            if unknown:
                self.err(c, "member %r: unknown options %s" % (m["key"], sorted(unknown)))
            m["_kind"] = kind
            if m["key"] in keys:
                self.err(c, "key %r appears twice" % m["key"])
            keys.add(m["key"])
            member = m.setdefault("member", m["key"])
            if not re.match(r"^[A-Za-z_][A-Za-z0-9_]*$", member) or member in CPP_KEYWORDS \
                    or member in RESERVED_MEMBERS:
                self.err(c, "member name %r cannot be used in C++; give \"member\"" % member)
            m.setdefault("accessor", cap(member))
            if member in names:
                self.err(c, "member name %r appears twice" % member)
            names.add(member)
            if kind == "field":
                self.check_field(c, m)
            elif kind in ("child", "object"):
                if m.get("class") not in self.by_name:
                    self.err(c, "member %r: class %r is not described" % (m["key"], m.get("class")))
                m.setdefault("flag", member + "Valid")
                if m["flag"] in names:
                    self.err(c, "flag %r clashes with a member" % m["flag"])
                names.add(m["flag"])
            elif kind == "structs":
                m.setdefault("record", member + "Struct")
                if not isinstance(m.get("members"), list) or not m["members"]:
                    self.err(c, "struct array %r needs its record \"members\"" % m["key"])
                self.check_members(c, m["members"], record=True)
                ids = [r for r in m["members"] if r["key"] == "id"]
                if not ids or ids[0]["type"] != "int" or ids[0]["member"] != "id":
                    self.err(c, "struct array %r: a record needs the int member \"id\"" % m["key"])
                start = m.setdefault("start_valid", ["id"])
                if start == "ints":
                    start = [r["key"] for r in m["members"] if r["type"] == "int"]
                    m["start_valid"] = start
                for k in start:
                    r = [r for r in m["members"] if r["key"] == k]
                    if not r or r[0]["type"] != "int":
                        self.err(c, "start_valid names %r, which is no int member" % k)

    def check_field(self, c, m):
        t = m["type"]
        if t == "enum":
            values = m.get("values")
            if not isinstance(values, list) or not values or not all(
                    isinstance(v, (list, tuple)) and len(v) == 2 for v in values):
                self.err(c, "enum %r needs \"values\": [(enumerator, text), ...]" % m["key"])
            m.setdefault("enum", m["member"] + "Enum")
            enumerators = [v[0] for v in values]
            for e in enumerators:
                if not re.match(r"^k[A-Za-z0-9_]+$", e):
                    self.err(c, "enumerator %r is not k + name" % e)
            if len(set(enumerators)) != len(enumerators):
                self.err(c, "enum %r names an enumerator twice" % m["key"])
            if m.get("init") not in enumerators:
                self.err(c, "enum %r needs \"init\", one of its enumerators" % m["key"])
        elif "init" in m or "values" in m or "enum" in m:
            self.err(c, "member %r: init/values/enum belong to enumerations" % m["key"])
        for lim in ("min", "max"):
            if lim in m:
                if t not in ("int", "double"):
                    self.err(c, "member %r: only int and double fields have limits" % m["key"])
                if t == "int" and not isinstance(m[lim], int):
                    self.err(c, "member %r: an int limit is an int" % m["key"])
                if not isinstance(m[lim], (int, float)):
                    self.err(c, "member %r: a limit is a number" % m["key"])
        m["_limited"] = "min" in m or "max" in m


def has_own_node_ctor(c):
    """C(QoOwnNode, name): for classes that look their key up and parse it the generated way."""
    return "wrapper" in c or (not c["self_node"] and "searchParse" not in c["custom"])


def all_enums(c):
    """Every enumeration of a class: its fields' and its records' members'."""
    out = []
    for m in c["members"]:
        if m["_kind"] == "field" and m["type"] == "enum":
            out.append(m)
        if m["_kind"] == "structs":
            out.extend(r for r in m["members"] if r["type"] == "enum")
    return out


def value_type(m):
    return m["enum"] if m["type"] == "enum" else FIELD_TYPES[m["type"]][0]


def param_type(m):
    return m["enum"] if m["type"] == "enum" else FIELD_TYPES[m["type"]][1]


# ---------------------------------------------------------------- header


def gen_header(c, model):
    name = c["class"]
    out = []
    w = out.append
    w("// Generated by qo_json_gen.py from classes/%s; edit the description, not this file."
      % c["_source"])
    w("#pragma once")
    w("")
    w("#include <memory>")
    w("#include <string>")
    w("#include <vector>")
    w("")
    w('#include "qo_json_object_base.h"')
    deps = set()
    if "wrapper" in c:
        deps.add(c["wrapper"]["element"])
    for m in c["members"]:
        if m["_kind"] == "child":
            deps.add(m["class"])
        if m["_kind"] == "structs":
            deps.update(r["class"] for r in m["members"] if r["_kind"] == "object")
    deps.discard(name)
    for d in sorted(deps, key=lambda d: model.by_name[d]["file"]):
        w('#include "%s.h"' % model.by_name[d]["file"])
    for inc in c["extra_includes"]:
        w("#include %s" % inc)
    w("")
    if c.get("comment"):
        for line in c["comment"].splitlines():
            w("// " + line)
    w("class %s : public qoJsonObj {" % name)
    w("public:")
    if "wrapper" in c:
        gen_wrapper_decl(c, w)
    else:
        gen_class_decl(c, w)
    w("};")
    for e in all_enums(c):
        w("")
        w("template <>")
        w("inline %s::%s QoJB<%s::%s>::get_default_data() { return %s::%s; }"
          % (name, e["enum"], name, e["enum"], name, e["init"]))
    w("")
    return "\n".join(out)


def gen_wrapper_decl(c, w):
    name = c["class"]
    el = c["wrapper"]["element"]
    w("    %s(std::string jsonWordIn = %s);" % (name, c_string(c["name"])))
    w("    %s(void* jsonNode, std::string jsonWordIn);" % name)
    w("    %s(QoOwnNode own, std::string jsonWordIn);" % name)
    if c["wrapper"]["count_ctor"]:
        w("    %s(int count, std::string jsonWordIn);" % name)
    w("    %s(const %s&) = default;" % (name, name))
    w("    %s& operator=(const %s&) = default;" % (name, name))
    w("    ~%s() override;" % name)
    w("")
    w("    int add%s(%s& in);" % (el, el))
    w("    int add%s(int id);" % el)
    w("    int search%sById(int id, %s& out) const;" % (el, el))
    w("    void deleteAll();")
    w("    void setInvalidAll();")
    w("    void copyValid(%s& dest) const;" % name)
    w("    void copyAll(%s& dest) const;" % name)
    w("    void* toJsonNode() const;")
    w("    void toJson(std::string& returnStr) const;")
    for d in c["extra_decls"]:
        w("    " + d)
    w("")
    w("    std::vector<std::shared_ptr<%s>> %s;" % (el, c["wrapper"]["member"]))


def gen_class_decl(c, w):
    name = c["class"]
    members = c["members"]
    enums = all_enums(c)
    for e in enums:
        w("    enum %s : int {" % e["enum"])
        for i, v in enumerate(e["values"]):
            w("        %s = %d,  // %s" % (v[0], i, c_string(v[1])))
        w("    };")
    structs = [m for m in members if m["_kind"] == "structs"]
    for s in structs:
        w("    struct %s {" % s["record"])
        for r in s["members"]:
            if r["_kind"] == "object":
                w("        %s %s{%s};" % (r["class"], r["member"], c_string(r["key"])))
            else:
                w("        QoJB<%s> %s;" % (value_type(r), r["member"]))
        for r in s["members"]:
            if r["_kind"] == "object":
                w("        bool %s = false;" % r["flag"])
        w("    };")
    if enums or structs:
        w("")
    w("    %s(std::string jsonWordIn = %s);" % (name, c_string(c["name"])))
    w("    %s(void* jsonNode, std::string jsonWordIn);" % name)
    if has_own_node_ctor(c):
        w("    %s(QoOwnNode own, std::string jsonWordIn);" % name)
    w("    %s(const %s&) = default;" % (name, name))
    w("    %s& operator=(const %s&) = default;" % (name, name))
    w("    ~%s() override;" % name)
    w("")
    for m in members:
        k = m["_kind"]
        acc = m["accessor"]
        var = m["member"]
        if k == "field":
            w("    bool get%s(%s* %sOut) const;" % (acc, value_type(m), var))
            if m["_limited"]:
                w("    void set%s(%s %sIn, bool suppressWarning);" % (acc, param_type(m), var))
            else:
                w("    void set%s(%s %sIn);" % (acc, param_type(m), var))
            w("    void set%sValid(bool in);" % acc)
        elif k == "child":
            w("    bool get%s(%s** %sOut) const;" % (acc, m["class"], var))
            w("    void set%s(const %s& %sIn);" % (acc, m["class"], var))
            w("    void set%sValid(bool in);" % acc)
        elif k == "structs":
            rec = m["record"]
            w("    void add%s(int id);" % acc)
            w("    void add%s(const %s& in);" % (acc, rec))
            w("    int search%sById(int id, %s& out) const;" % (acc, rec))
            w("    void deleteAll%s();" % acc)
            for r in m["members"]:
                racc = acc + r["accessor"]
                if r["_kind"] == "object":
                    w("    bool get%s(%s** out, int id);" % (racc, r["class"]))
                    w("    void set%s(const %s& in, int id);" % (racc, r["class"]))
                elif r["key"] == "id":
                    w("    bool get%s(int* out, int index) const;" % racc)
                    w("    void set%s(int in, int index);" % racc)
                else:
                    w("    bool get%s(%s* out, int id) const;" % (racc, value_type(r)))
                    w("    void set%s(%s in, int id);" % (racc, param_type(r)))
                w("    void set%sValid(bool in, int id);" % racc)
    for e in enums:
        w("    static %s hash%s(const std::string& in);" % (e["enum"], cap(e["member"])))
        w("    static const char* get%sStr(%s in);" % (cap(e["member"]), e["enum"]))
    w("")
    w("    void setInvalidAll();")
    w("    void copyValid(%s& dest) const;" % name)
    w("    void copyAll(%s& dest) const;" % name)
    w("    void searchParse(void* jsonNode);")
    w("    void* toJsonNode() const;")
    w("    void toJson(std::string& returnStr) const;")
    for d in c["extra_decls"]:
        w("    " + d)
    children = [m for m in members if m["_kind"] == "child"]
    fields = [m for m in members if m["_kind"] == "field"]
    if children or fields or structs:
        w("")
    for m in children:
        w("    std::shared_ptr<%s> %s;" % (m["class"], m["member"]))
    for m in fields:
        w("    QoJB<%s> %s;" % (value_type(m), m["member"]))
    for m in structs:
        w("    std::vector<%s> %s;" % (m["record"], m["member"]))
    if children:
        w("")
        w("protected:")
        for m in children:
            w("    bool %s = false;" % m["flag"])
    w("")
    w("private:")
    w("    void parseMembers(JSONNODE* own);")
    if children:
        w("    void makeChildren();")


# ---------------------------------------------------------------- source


def gen_source(c, model):
    out = []
    w = out.append
    w("// Generated by qo_json_gen.py from classes/%s; edit the description, not this file."
      % c["_source"])
    w('#include "%s.h"' % c["file"])
    w("")
    w("#include <utility>")
    w("")
    if "wrapper" in c:
        w('#include "qo_json_arrays.h"')
        w("")
        gen_wrapper_source(c, w)
    else:
        if any(m["_kind"] == "structs" for m in c["members"]):
            w('#include "qo_json_arrays.h"')
            w("")
        gen_class_source(c, w, model)
    return "\n".join(out)


def path_decl(c, w):
    levels = c["_path"]
    if levels:
        # A class with a toJson of its own may not write through the path.
        w("[[maybe_unused]] static const QoJsonPathLevel kPath[] = {%s};" % ", ".join(
            "{%s, %s}" % (c_string(k), "true" if a else "false") for k, a in levels))
        w("")


def write_doc(c, w):
    levels = c["_path"]
    if levels is None:
        w("    qo_obj_write_bare(static_cast<JSONNODE*>(toJsonNode()), returnStr);")
    elif not levels:
        w("    qo_obj_write_document(static_cast<JSONNODE*>(toJsonNode()), nullptr, 0, returnStr);")
    else:
        w("    qo_obj_write_document(static_cast<JSONNODE*>(toJsonNode()), kPath, %d, returnStr);"
          % len(levels))


def gen_wrapper_source(c, w):
    name = c["class"]
    el = c["wrapper"]["element"]
    lit = c_string(c["wrapper"]["literal"])
    vec = c["wrapper"]["member"]
    custom = c["custom"]
    path_decl(c, w)
    w("%s::%s(std::string jsonWordIn) {" % (name, name))
    w("    objType = %s;" % c["kind"])
    w("    jsonWord = std::move(jsonWordIn);")
    w("}")
    w("")
    w("%s::%s(void* jsonNode, std::string jsonWordIn) {" % (name, name))
    w("    objType = %s;" % c["kind"])
    w("    jsonWord = std::move(jsonWordIn);")
    w("    if (JSONNODE* own = qo_obj_own_node(jsonNode, jsonWord)) qo_wrapper_parse(%s, own, %s);" % (vec, lit))
    w("}")
    w("")
    w("%s::%s(QoOwnNode own, std::string jsonWordIn) {" % (name, name))
    w("    objType = %s;" % c["kind"])
    w("    jsonWord = std::move(jsonWordIn);")
    w("    qo_wrapper_parse(%s, own.node, %s);" % (vec, lit))
    w("}")
    w("")
    if c["wrapper"]["count_ctor"]:
        w("%s::%s(int count, std::string jsonWordIn) {" % (name, name))
        w("    objType = %s;" % c["kind"])
        w("    jsonWord = std::move(jsonWordIn);")
        w("    qo_wrapper_fill(%s, count, %s);" % (vec, lit))
        w("}")
        w("")
    w("%s::~%s() = default;" % (name, name))
    w("")
    w("int %s::add%s(%s& in) { return qo_wrapper_add(%s, in, %s); }" % (name, el, el, vec, lit))
    w("")
    w("int %s::add%s(int id) { return qo_wrapper_add_id(%s, id, %s); }" % (name, el, vec, lit))
    w("")
    w("int %s::search%sById(int id, %s& out) const { return qo_wrapper_search(%s, id, out); }"
      % (name, el, el, vec))
    w("")
    w("void %s::deleteAll() { %s.clear(); }" % (name, vec))
    w("")
    if "setInvalidAll" not in custom:
        w("void %s::setInvalidAll() { qo_wrapper_set_invalid_all(%s); }" % (name, vec))
        w("")
    if "copyValid" not in custom:
        w("void %s::copyValid(%s& dest) const { qo_wrapper_copy_valid(%s, dest.%s, %s); }"
          % (name, name, vec, vec, lit))
        w("")
    if "copyAll" not in custom:
        w("void %s::copyAll(%s& dest) const { qo_wrapper_copy_all(%s, dest.%s, %s); }"
          % (name, name, vec, vec, lit))
        w("")
    if "toJsonNode" not in custom:
        w("void* %s::toJsonNode() const { return qo_wrapper_node(%s, jsonWord); }" % (name, vec))
        w("")
    if "toJson" not in custom:
        w("void %s::toJson(std::string& returnStr) const {" % name)
        write_doc(c, w)
        w("}")


def enum_tables(c, w):
    enums = all_enums(c)
    if not enums:
        return
    w("namespace {")
    for e in enums:
        w("const char* const k%sTexts[] = {%s};" % (
            cap(e["member"]), ", ".join(c_string(v[1]) for v in e["values"])))
        w("constexpr int k%sCount = %d;" % (cap(e["member"]), len(e["values"])))
    w("}  // namespace")
    w("")


def read_value(m, node, target, w, indent):
    """Reads member m from `node` into the holder `target` with the plain setter."""
    key = c_string(m["key"])
    if m["type"] == "enum":
        tag = cap(m["member"])
        w("%s{" % indent)
        w("%s    int value = qo_obj_read_enum(%s, %s, k%sTexts, k%sCount);"
          % (indent, node, key, tag, tag))
        w("%s    if (value >= 0) %s.set(static_cast<%s>(value));" % (indent, target, m["enum"]))
        w("%s}" % indent)
    else:
        w("%sqo_obj_read(%s, %s, %s);" % (indent, node, key, target))


def put_value(m, node, source, w, indent):
    key = c_string(m["key"])
    if m["type"] == "enum":
        w("%sif (%s.m_valid) qo_obj_put_text(%s, %s, get%sStr(%s.m_data));"
          % (indent, source, node, key, cap(m["member"]), source))
    else:
        w("%sqo_obj_put(%s, %s, %s);" % (indent, node, key, source))


def gen_class_source(c, w, model):
    name = c["class"]
    members = c["members"]
    custom = c["custom"]
    children = [m for m in members if m["_kind"] == "child"]
    enum_tables(c, w)
    path_decl(c, w)

    # Constructors and destructor.
    w("%s::%s(std::string jsonWordIn) {" % (name, name))
    if children:
        w("    makeChildren();")
    w("    objType = %s;" % c["kind"])
    w("    jsonWord = std::move(jsonWordIn);")
    w("}")
    w("")
    w("%s::%s(void* jsonNode, std::string jsonWordIn) {" % (name, name))
    w("    objType = %s;" % c["kind"])
    w("    jsonWord = std::move(jsonWordIn);")
    if "searchParse" in custom:
        if children:
            w("    makeChildren();")
        w("    searchParse(jsonNode);")
    elif c["self_node"]:
        w("    parseMembers(static_cast<JSONNODE*>(jsonNode));")
    else:
        w("    // Parsing replaces every child, so they are made empty only when nothing is parsed.")
        w("    JSONNODE* own = qo_obj_own_node(jsonNode, jsonWord);")
        if children:
            w("    if (own == nullptr) {")
            w("        makeChildren();")
            w("        return;")
            w("    }")
        else:
            w("    if (own == nullptr) return;")
        w("    parseMembers(own);")
    w("}")
    w("")
    if has_own_node_ctor(c):
        w("%s::%s(QoOwnNode own, std::string jsonWordIn) {" % (name, name))
        w("    objType = %s;" % c["kind"])
        w("    jsonWord = std::move(jsonWordIn);")
        w("    parseMembers(own.node);")
        w("}")
        w("")
    w("%s::~%s() = default;" % (name, name))
    w("")
    if children:
        w("void %s::makeChildren() {" % name)
        for m in children:
            w("    %s = std::make_shared<%s>(%s);" % (m["member"], m["class"], c_string(m["key"])))
        w("}")
        w("")

    # Member accessors.
    for m in members:
        k = m["_kind"]
        acc = m["accessor"]
        var = m["member"]
        if k == "field":
            w("bool %s::get%s(%s* %sOut) const { return %s.get(%sOut); }"
              % (name, acc, value_type(m), var, var, var))
            w("")
            if m["_limited"]:
                w("void %s::set%s(%s %sIn, bool suppressWarning) {" % (name, acc, param_type(m), var))
                w("    if (!suppressWarning) {")
                label = c_string("%s::%s" % (name, acc))
                checks = []
                if "min" in m:
                    checks.append(("<", "min", c_number(m["min"], m["type"])))
                if "max" in m:
                    checks.append((">", "max", c_number(m["max"], m["type"])))
                for i, (op, which, lim) in enumerate(checks):
                    lead = "        if" if i == 0 else "        } else if"
                    w("%s (%sIn %s %s) {" % (lead, var, op, lim))
                    w("            qo_obj_warn_%s(%s, %s, %sIn);" % (which, label, lim, var))
                w("        }")
                w("    }")
                w("    %s.set(%sIn);" % (var, var))
                w("}")
            else:
                w("void %s::set%s(%s %sIn) { %s.set(%sIn); }" % (name, acc, param_type(m), var, var, var))
            w("")
            w("void %s::set%sValid(bool in) { %s.setValid(in); }" % (name, acc, var))
            w("")
        elif k == "child":
            flag = m["flag"]
            w("bool %s::get%s(%s** %sOut) const {" % (name, acc, m["class"], var))
            w("    if (%s && %sOut != nullptr) *%sOut = %s.get();" % (flag, var, var, var))
            w("    return %s;" % flag)
            w("}")
            w("")
            w("void %s::set%s(const %s& %sIn) {" % (name, acc, m["class"], var))
            w("    %s = true;" % flag)
            w("    %sIn.copyAll(*%s);" % (var, var))
            w("}")
            w("")
            w("void %s::set%sValid(bool in) { %s = in; }" % (name, acc, flag))
            w("")
        elif k == "structs":
            gen_structs_accessors(c, m, w)
    for e in all_enums(c):
        tag = cap(e["member"])
        w("%s::%s %s::hash%s(const std::string& in) {" % (name, e["enum"], name, tag))
        w("    return static_cast<%s>(qo_obj_hash(k%sTexts, k%sCount, in));" % (e["enum"], tag, tag))
        w("}")
        w("")
        w("const char* %s::get%sStr(%s in) { return qo_obj_text(k%sTexts, k%sCount, in); }"
          % (name, tag, e["enum"], tag, tag))
        w("")

    # setInvalidAll
    if "setInvalidAll" not in custom:
        w("void %s::setInvalidAll() {" % name)
        for m in members:
            k = m["_kind"]
            if k == "field":
                w("    %s.setValid(false);" % m["member"])
            elif k == "child":
                w("    %s = false;" % m["flag"])
            elif k == "structs":
                w("    for (auto& record : %s) {" % m["member"])
                for r in m["members"]:
                    if r["_kind"] == "object":
                        w("        record.%s = false;" % r["flag"])
                    else:
                        w("        record.%s.setValid(false);" % r["member"])
                w("    }")
        w("}")
        w("")

    # copyValid
    if "copyValid" not in custom:
        w("void %s::copyValid(%s& dest) const {" % (name, name))
        w("    if (&dest == this) return;")
        for m in members:
            k = m["_kind"]
            var = m["member"]
            if k == "field":
                w("    %s.copyValidTo(dest.%s);" % (var, var))
            elif k == "child":
                w("    if (%s) {" % m["flag"])
                w("        dest.%s = true;" % m["flag"])
                w("        %s->copyValid(*dest.%s);" % (var, var))
                w("    }")
            elif k == "structs":
                rec = m["record"]
                w("    for (const auto& record : %s) {" % var)
                w("        qo_records_copy_valid_id(record, dest.%s);" % var)
                for r in m["members"]:
                    if r["key"] == "id":
                        continue
                    if r["_kind"] == "object":
                        w("        if (record.%s) dest.set%s%s(record.%s, record.id.m_data);"
                          % (r["flag"], m["accessor"], r["accessor"], r["member"]))
                    else:
                        w("        qo_records_copy_valid_member(record, dest.%s, &%s::%s);"
                          % (var, rec, r["member"]))
                w("    }")
        w("}")
        w("")

    # copyAll
    if "copyAll" not in custom:
        w("void %s::copyAll(%s& dest) const {" % (name, name))
        w("    // Copying into itself (or into a child shared after an assignment) keeps everything.")
        w("    if (&dest == this) return;")
        for m in members:
            k = m["_kind"]
            var = m["member"]
            if k == "field":
                w("    %s.copyAllTo(dest.%s);" % (var, var))
            elif k == "child":
                w("    dest.%s = %s;" % (m["flag"], m["flag"]))
                w("    %s->copyAll(*dest.%s);" % (var, var))
            elif k == "structs":
                rec = m["record"]
                acc = m["accessor"]
                w("    dest.%s.clear();" % var)
                w("    for (const auto& record : %s) {" % var)
                w("        qo_records_add_id(dest.%s, record.id.m_data);" % var)
                for r in m["members"]:
                    if r["key"] == "id":
                        continue
                    if r["_kind"] == "object":
                        w("        dest.set%s%s(record.%s, record.id.m_data);"
                          % (acc, r["accessor"], r["member"]))
                        w("        if (!record.%s) dest.set%s%sValid(false, record.id.m_data);"
                          % (r["flag"], acc, r["accessor"]))
                    else:
                        w("        qo_records_copy_all_member(record, dest.%s, &%s::%s);"
                          % (var, rec, r["member"]))
                w("    }")
        w("}")
        w("")

    # searchParse and the member reader
    if "searchParse" not in custom:
        w("void %s::searchParse(void* jsonNode) {" % name)
        if c["self_node"]:
            w("    parseMembers(static_cast<JSONNODE*>(jsonNode));")
        else:
            w("    JSONNODE* own = qo_obj_own_node(jsonNode, jsonWord);")
            w("    if (own == nullptr) return;")
            w("    parseMembers(own);")
        w("}")
        w("")
    w("void %s::parseMembers(JSONNODE* own) {" % name)
    if not members:
        w("    (void)own;")
    for m in members:
        k = m["_kind"]
        var = m["member"]
        if k == "field":
            read_value(m, "own", var, w, "    ")
        elif k == "child":
            key = c_string(m["key"])
            w("    if (JSONNODE* member = qo_obj_member(own, %s)) {" % key)
            if not has_own_node_ctor(model.by_name[m["class"]]):
                # The child finds itself in the holder's node (or reads that node itself).
                w("        (void)member;")
                w("        %s = std::make_shared<%s>(static_cast<void*>(own), %s);" % (var, m["class"], key))
            else:
                # The child's own node is the member just found.
                w("        %s = std::make_shared<%s>(QoOwnNode{member}, %s);" % (var, m["class"], key))
            w("        %s = true;" % m["flag"])
            w("    } else {")
            w("        %s = std::make_shared<%s>(%s);" % (var, m["class"], key))
            w("    }")
        elif k == "structs":
            gen_structs_parse(c, m, w)
    w("}")
    w("")

    # toJsonNode
    if "toJsonNode" not in custom:
        w("void* %s::toJsonNode() const {" % name)
        w("    JSONNODE* node = qo_obj_new_node(jsonWord);")
        for m in members:
            k = m["_kind"]
            var = m["member"]
            if k == "field":
                put_value(m, "node", var, w, "    ")
            elif k == "child":
                w("    if (%s) json_push_back(node, static_cast<JSONNODE*>(%s->toJsonNode()));"
                  % (m["flag"], var))
            elif k == "structs":
                w("    JSONNODE* %sArray = qo_obj_new_array(%s);" % (var, c_string(m["key"])))
                w("    for (const auto& record : %s) {" % var)
                w("        JSONNODE* entry = json_new(JSON_NODE);")
                for r in m["members"]:
                    if r["_kind"] == "object":
                        w("        if (record.%s) {" % r["flag"])
                        w("            json_push_back(entry, static_cast<JSONNODE*>(record.%s.toJsonNode()));"
                          % r["member"])
                        w("        }")
                    else:
                        put_value(r, "entry", "record." + r["member"], w, "        ")
                w("        json_push_back(%sArray, entry);" % var)
                w("    }")
                w("    json_push_back(node, %sArray);" % var)
        w("    return node;")
        w("}")
        w("")

    if "toJson" not in custom:
        w("void %s::toJson(std::string& returnStr) const {" % name)
        write_doc(c, w)
        w("}")


def gen_structs_accessors(c, m, w):
    name = c["class"]
    acc = m["accessor"]
    var = m["member"]
    rec = m["record"]
    w("void %s::add%s(int id) { qo_records_add_id(%s, id); }" % (name, acc, var))
    w("")
    w("void %s::add%s(const %s& in) { qo_records_add(%s, in); }" % (name, acc, rec, var))
    w("")
    w("int %s::search%sById(int id, %s& out) const { return qo_records_search(%s, id, out); }"
      % (name, acc, rec, var))
    w("")
    w("void %s::deleteAll%s() { %s.clear(); }" % (name, acc, var))
    w("")
    for r in m["members"]:
        racc = acc + r["accessor"]
        rvar = r["member"]
        if r["_kind"] == "object":
            w("bool %s::get%s(%s** out, int id) {" % (name, racc, r["class"]))
            w("    return qo_records_get_object(%s, &%s::%s, &%s::%s, out, id);"
              % (var, rec, rvar, rec, r["flag"]))
            w("}")
            w("")
            w("void %s::set%s(const %s& in, int id) {" % (name, racc, r["class"]))
            w("    qo_records_set_object(%s, &%s::%s, &%s::%s, in, id);" % (var, rec, rvar, rec, r["flag"]))
            w("}")
            w("")
            w("void %s::set%sValid(bool in, int id) { qo_records_set_flag(%s, &%s::%s, in, id); }"
              % (name, racc, var, rec, r["flag"]))
            w("")
            continue
        vt = value_type(r)
        if r["key"] == "id":
            w("bool %s::get%s(int* out, int index) const { return qo_records_get_id(%s, out, index); }"
              % (name, racc, var))
            w("")
            w("void %s::set%s(int in, int index) { qo_records_set_id(%s, in, index); }"
              % (name, racc, var))
            w("")
        else:
            w("bool %s::get%s(%s* out, int id) const {" % (name, racc, vt))
            w("    return qo_records_get<%s, %s>(%s, &%s::%s, out, id);" % (rec, vt, var, rec, rvar))
            w("}")
            w("")
            w("void %s::set%s(%s in, int id) {" % (name, racc, param_type(r)))
            w("    qo_records_set<%s, %s>(%s, &%s::%s, in, id);" % (rec, vt, var, rec, rvar))
            w("}")
            w("")
        w("void %s::set%sValid(bool in, int id) {" % (name, racc))
        w("    qo_records_set_valid<%s, %s>(%s, &%s::%s, in, id);" % (rec, vt, var, rec, rvar))
        w("}")
        w("")


def gen_structs_parse(c, m, w):
    var = m["member"]
    w("    if (JSONNODE* array = qo_obj_member(own, %s)) {" % c_string(m["key"]))
    w("        if (json_type(array) == JSON_ARRAY) {")
    w("            size_t size = json_size(array);")
    w("            for (size_t i = 0; i < size; ++i) {")
    w("                JSONNODE* entry = json_at(array, i);")
    w("                %s record;" % m["record"])
    for k in m["start_valid"]:
        r = [r for r in m["members"] if r["key"] == k][0]
        w("                record.%s.set(-1);" % r["member"])
    for r in m["members"]:
        if r["_kind"] == "object":
            w("                if (qo_obj_member(entry, %s) != nullptr) {" % c_string(r["key"]))
            w("                    record.%s.searchParse(entry);" % r["member"])
            w("                    record.%s = true;" % r["flag"])
            w("                }")
        else:
            read_value(r, "entry", "record." + r["member"], w, "                ")
    w("                add%s(record);" % m["accessor"])
    w("            }")
    w("        }")
    w("    }")


# ---------------------------------------------------------------- index headers


def gen_all_header(model):
    out = ["// Generated by qo_json_gen.py: every data-object class.", "#pragma once", ""]
    for c in sorted(model.classes, key=lambda c: c["file"]):
        out.append('#include "%s.h"' % c["file"])
    out.append("")
    return "\n".join(out)


def gen_visit_header(model):
    out = [
        "// Generated by qo_json_gen.py: calls f with the object as its own class, chosen by",
        "// objType. For tools and tests, which act on any kind the factory gives.",
        "#pragma once",
        "",
        '#include "qo_json_obj_all.h"',
        "",
        "template <class F>",
        "bool qo_json_obj_visit(qoJsonObj& obj, F&& f) {",
        "    switch (obj.objType) {",
    ]
    for c in sorted(model.classes, key=lambda c: model.kinds.index(c["kind"])):
        out.append("    case %s:" % c["kind"])
        out.append("        f(static_cast<%s&>(obj));" % c["class"])
        out.append("        return true;")
    out += ["    default:", "        return false;", "    }", "}", ""]
    return "\n".join(out)


# ---------------------------------------------------------------- main


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kinds", required=True, help="qo_json_obj.h, which holds QoJsonObjType")
    ap.add_argument("--out", required=True, help="folder of the generated files")
    mode = ap.add_mutually_exclusive_group(required=True)
    mode.add_argument("--list", action="store_true", help="print the files that would be made")
    mode.add_argument("--family", help="write the classes of this family file")
    mode.add_argument("--index", action="store_true", help="write the index headers")
    ap.add_argument("--stamp", help="file touched after a run")
    ap.add_argument("families", nargs="+", help="every family file")
    args = ap.parse_args()

    try:
        classes = []
        for f in args.families:
            classes.extend(load_family(f))
        model = Model(classes, load_kinds(args.kinds))
    except DescriptionError as e:
        print("qo_json_gen: %s" % e, file=sys.stderr)
        return 1

    if args.list:
        files = []
        for f in args.families:
            fam = os.path.splitext(os.path.basename(f))[0]
            for c in model.classes:
                if c["_family"] == fam:
                    files.append("%s|%s" % (fam, c["file"]))
        print(";".join(files))
        return 0

    os.makedirs(args.out, exist_ok=True)
    if args.index:
        write_if_changed(os.path.join(args.out, "qo_json_obj_all.h"), gen_all_header(model))
        write_if_changed(os.path.join(args.out, "qo_json_obj_visit.h"), gen_visit_header(model))
    else:
        fam = os.path.splitext(os.path.basename(args.family))[0]
        for c in model.classes:
            if c["_family"] != fam:
                continue
            write_if_changed(os.path.join(args.out, c["file"] + ".h"), gen_header(c, model))
            write_if_changed(os.path.join(args.out, c["file"] + ".cpp"), gen_source(c, model))
    if args.stamp:
        with open(args.stamp, "w", encoding="utf-8") as f:
            f.write("")
    return 0


if __name__ == "__main__":
    sys.exit(main())
