#!/usr/bin/env python3
"""Descriptions the generator must refuse, each with a message that names the fault."""
import os
import subprocess
import sys
import tempfile

GEN, KINDS = sys.argv[1], sys.argv[2]

GOOD = '{"class": "QoVersion", "kind": "kVersionObj", "name": "version", "path": [], "members": [%s]}'
CASES = [
    ("unknown option", '{"class": "QoVersion", "kind": "kVersionObj", "name": "version", "path": [], "members": [], "colour": 1}', "unknown options"),
    ("unknown kind", '{"class": "QoVersion", "kind": "kVersionObjX", "name": "version", "path": [], "members": []}', "not a QoJsonObjType value"),
    ("missing path", '{"class": "QoVersion", "kind": "kVersionObj", "name": "version", "members": []}', "needs 'path'"),
    ("child of no class", GOOD % '{"key": "x", "type": "child", "class": "QoNothing"}', "is not described"),
    ("enum without init", GOOD % '{"key": "x", "type": "enum", "values": [("kXA", "a"), ("kXError", "error")]}', "needs \"init\""),
    ("repeated key", GOOD % '{"key": "x", "type": "int"}, {"key": "x", "type": "bool"}', "appears twice"),
    ("limit on text", GOOD % '{"key": "x", "type": "string", "min": 1}', "only int and double"),
    ("record without id", GOOD % '{"key": "x", "type": "structs", "members": [{"key": "v", "type": "int"}]}', "the int member \"id\""),
    ("keyword member", GOOD % '{"key": "class", "type": "int"}', "cannot be used in C++"),
    ("not a literal", None, "plain literal"),
]

failed = 0
with tempfile.TemporaryDirectory() as tmp:
    for what, cls, expected in CASES:
        family = os.path.join(tmp, "bad.py")
        with open(family, "w") as f:
            f.write("CLASSES = [ %s ]\n" % cls if cls else "CLASSES = [dict(a=1)]\n")
        run = subprocess.run([sys.executable, GEN, "--kinds", KINDS, "--out", tmp, "--list", family],
                             capture_output=True, text=True)
        if run.returncode == 0 or expected not in run.stderr:
            print("%s: expected a refusal naming %r, got %d: %s" % (what, expected, run.returncode, run.stderr))
            failed += 1
sys.exit(1 if failed else 0)
