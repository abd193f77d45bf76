#!/usr/bin/env python3
"""Reads what ctest wrote for machines (--output-junit) for tools/test.sh.

    ctest_results.py skipped JUNIT        each skipped or disabled test: "name<TAB>reason"
    ctest_results.py tail JUNIT NAME [N]  N (8) lines of the test's output: from its first
                                          gtest failure line, else its last lines
Test names may hold spaces and any punctuation (a table test's "# GetParam() = ..."), so
each is one line of its own.
"""
import sys
import xml.etree.ElementTree as ET


def cases(path):
    try:
        return ET.parse(path).getroot().iter("testcase")
    except (OSError, ET.ParseError):
        return iter(())


def reason(case):
    """The test's own words for its skip: the line after gtest's "Skipped", else ctest's."""
    out = (case.findtext("system-out") or "").splitlines()
    for i, line in enumerate(out):
        if line.rstrip().endswith(": Skipped") and i + 1 < len(out) and out[i + 1].strip():
            return out[i + 1].strip()
    skipped = case.find("skipped")
    if case.get("status") == "disabled":
        return "disabled"
    return skipped.get("message", "") if skipped is not None else ""


def main():
    what, path = sys.argv[1], sys.argv[2]
    if what == "skipped":
        for case in cases(path):
            if case.get("status") in ("notrun", "disabled") and case.find("failure") is None:
                print("%s\t%s" % (case.get("name"), reason(case) or "no reason given"))
    elif what == "tail":
        name, count = sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 8
        for case in cases(path):
            if case.get("name") == name:
                lines = (case.findtext("system-out") or "").rstrip().splitlines()
                # From its first failure line when gtest wrote one, else its last lines.
                first = next((i for i, l in enumerate(lines) if l.rstrip().endswith(": Failure")), None)
                for line in lines[first:first + count] if first is not None else lines[-count:]:
                    print(line)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
