#!/usr/bin/env python3
"""Runs the commands of the README and the docs/ pages as a user would, so they cannot drift.

    docs_test.py --src DIR --build DIR [--keep] [--rig-only] [--pages PAGE...]

Run it inside namespaces of its own (tests/ipcns/qo_ns_run). In a temporary folder that holds
`build`, `tests` and `tools` as links, it starts the programs with `tools/run.sh --no-build`,
then runs, in the order a reader follows the pages (the README's first steps, the pages its
"Next" names, the web API page, then the remote-gateway page, whose rig part stops run.sh),
every indented block that follows a `<!-- run: run.sh -->` line, as typed from a second terminal:
one line at a time into one shell, each after the one before has ended and a person's pause
(a second, divided by QO_TIME_SCALE as the programs' own times are; the first line 5 s after
run.sh said "all started", as a person reads it and opens a terminal). Where a page says that
run.sh is started again (web-api.md, after the walk-through ended its web gateway), run.sh is
stopped (SIGTERM, which it takes as Ctrl-C), its programs' queues must be gone, and it is
started anew on the same run-root, whose tree and files the pages before left. Then it stops run.sh by pid and runs the blocks marked `<!-- run: rig -->`
in a shell of their own (QO_ROOT a fresh folder, as tests/ipcns/qo_rig_shell sets it). A
block marked `<!-- run: own shell -->` runs in its place among the run.sh blocks, in a shell
of its own whose first line opens the shell that the next lines are typed in (`unshare --ipc
--net bash`); that shell runs wholly as the test's queue user with root's capabilities, as a
root shell has them (bash gives root up when its real and effective user ids differ), and it
and what it started end with the block.

A line whose comment says `# shows TEXT` must print TEXT as a whole (blanks aside): not inside
a longer number or word, so "# shows 1" is not met by 240, nor "42" by 42.0. A line must end
with status 0, or with another status when its comment says `# fails`. Each line is judged on
its one run, as a person reads what it printed: a line that needs another program to have
done something first waits for it itself, with a bounded wait in the page (`for i in $(seq
30); do ... && break; sleep 1; done; ...`), so that the page holds for a person typing it on
a loaded machine.

Every code block of README.md and docs/*.md (indented or fenced) follows one of these marks
or `<!-- not run: REASON -->`; an unmarked block fails the test, so none is left out unsaid.
"""
import argparse
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# As the README leads a reader: its first steps, then "Next" (the walk-through, firmware), then
# the web API page and the remote-gateway page, whose rig part stops run.sh. The walk-through's
# last step ends the web gateway, so web-api.md starts run.sh anew.
PAGES = ["README.md", "docs/walkthrough.md", "docs/firmware.md", "docs/web-api.md", "docs/remote-gateway.md"]
RESTART_BEFORE = {"docs/web-api.md"}
FIRST_LOOK = 5  # seconds from "all started" to the first line typed
STARTED = time.monotonic()


MARK = re.compile(r"^<!-- (run|not run): (.+?) -->$")


def marked_blocks(path):
    """The code blocks of a page in order: (mark or None, lines). An indented block starts
    after a blank line; a fenced one at a ``` line. The mark is the comment line right above
    (blank lines aside)."""
    found = []
    lines = open(path, encoding="utf-8").read().splitlines()
    i = 0
    while i < len(lines):
        fenced = lines[i].startswith("```")
        if not fenced and not (lines[i].startswith("    ") and lines[i].strip() and (i == 0 or not lines[i - 1].strip())):
            i += 1
            continue
        above = i - 1
        while above >= 0 and not lines[above].strip():
            above -= 1
        mark = MARK.match(lines[above].strip()) if above >= 0 else None
        start = i + 1
        block = []
        if fenced:
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                block.append(lines[i])
                i += 1
            i += 1
        else:
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                if lines[i].strip():
                    block.append(lines[i][4:])
                i += 1
        found.append((mark.group(0) if mark else None, block, start))
    return found


def unmarked(src):
    """Code blocks of README.md and docs/*.md without a mark, as "page:line"."""
    pages = ["README.md"] + sorted(os.path.relpath(p, src) for p in glob.glob(os.path.join(src, "docs", "*.md")))
    return ["%s:%d" % (page, line) for page in pages
            for mark, _, line in marked_blocks(os.path.join(src, page)) if mark is None]


def blocks(path, kinds):
    """The blocks of a page marked `<!-- run: KIND -->` with KIND one of kinds: (kind, lines
    with continuations joined)."""
    found = []
    for mark, block, _ in marked_blocks(path):
        match = MARK.match(mark or "")
        if not match or match.group(1) != "run" or match.group(2) not in kinds:
            continue
        joined = []
        for line in block:
            if joined and joined[-1].endswith("\\"):
                joined[-1] = joined[-1][:-1] + " " + line.strip()
            else:
                joined.append(line)
        found.append((match.group(2), joined))
    return found


def shows(want, out):
    """TEXT is in the output as a whole: with blanks as typed, or with all blanks left out
    (formatted JSON), and never with a letter, digit or point right before or after it."""
    def whole(text, inside):
        return re.search(r"(?<![\w.])" + re.escape(text) + r"(?![\w.])", inside) is not None
    return (whole(re.sub(r"\s+", " ", want.strip()), re.sub(r"\s+", " ", out)) or
            whole(re.sub(r"\s+", "", want), re.sub(r"\s+", "", out)))


def expectation(line):
    """(text that must show or None, failure expected)."""
    match = re.search(r"#\s*shows\s+(.*)$", line)
    return (match.group(1).strip() if match else None), bool(re.search(r"#\s*fails\b", line))


class Shell:
    """One shell that takes lines as a terminal does; each line's output and status."""

    def __init__(self, cwd, env, prefix=()):
        self.env = env
        self.proc = subprocess.Popen(list(prefix) + ["/bin/bash", "--norc", "--noprofile", "-p"], cwd=cwd, env=env,
                                     text=True, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True, bufsize=1)
        self.count = 0

    def run(self, line, opens_shell=False):
        signal.alarm(180)  # a line that never ends fails the test instead of hanging it
        try:
            return self._run(line, opens_shell)
        finally:
            signal.alarm(0)

    def _run(self, line, opens_shell):
        self.count += 1
        marker = "@@line-done-%d" % self.count
        # The line's own stdin is empty, so a command waiting for input cannot take the next lines,
        # but for a shell opened to take them (bash reads a pipe a byte at a time, so the shell
        # started reads what follows). The marker goes on a line of its own even after output
        # without a final newline.
        typed = line + "\n" if opens_shell else "{ %s\n} </dev/null\n" % line
        self.proc.stdin.write("%s__status=$?; echo; echo \"%s $__status\"\n" % (typed, marker))
        self.proc.stdin.flush()
        out = []
        while True:
            got = self.proc.stdout.readline()
            if not got:
                raise RuntimeError("the shell ended")
            # A program left in the background (qo_usb) may write between the echo and the
            # marker, so the marker is looked for anywhere in the line.
            at = got.find(marker + " ")
            if at >= 0:
                out.append(got[:at])
                text = "".join(out)
                return text[:-1] if text.endswith("\n") else text, int(got[at:].split()[1])
            out.append(got)

    def close(self):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


def own_user_with_root_capabilities():
    """setpriv's words for a user of the test's own real user id (its queue budget) with every
    capability the test holds, kept across exec: a shell that gives root up when its real and
    effective user ids differ (bash without -p, as `unshare ... bash` starts it) keeps them."""
    held = int(next(l for l in open("/proc/self/status") if l.startswith("CapPrm:")).split()[1], 16)
    names = subprocess.run(["setpriv", "--list-caps"], capture_output=True, text=True, check=True).stdout.split()
    caps = ",".join("+" + name for number, name in enumerate(names) if held >> number & 1)
    return ["setpriv", "--securebits", "+no_setuid_fixup", "--reuid", str(os.getuid()), "--inh-caps=" + caps,
            "--ambient-caps=" + caps]


def run_blocks(shell, page, found, log, cwd=None, env=None):
    failures = []
    for kind, block in found:
        if kind == "own shell":
            own = Shell(cwd, env, own_user_with_root_capabilities())
            try:
                failures += run_lines(own, page, block, log, opens_shell=True)
            finally:
                own.close()
        else:
            failures += run_lines(shell, page, block, log)
        if failures:
            break
    return failures


def person_pause(env):
    """A person reads what a line printed and types the next one: about a second, divided as
    the programs' own times are."""
    return 1.0 / max(1, int(env.get("QO_TIME_SCALE") or 1))


def run_lines(shell, page, block, log, opens_shell=False):
    failures = []
    for number, line in enumerate(block):
        want, may_fail = expectation(line)
        time.sleep(person_pause(shell.env))
        try:
            out, status = shell.run(line, opens_shell and number == 0)
        except (RuntimeError, TimeoutError) as error:
            failures.append("%s: %s\n  %s" % (page, line, error))
            return failures
        shown = want is None or shows(want, out)
        ok = shown and ((status != 0) if may_fail else (status == 0))
        log.write("$ %s\n%s[status %d, at %.0f s]\n" % (line, out, status, time.monotonic() - STARTED))
        log.flush()
        if not ok:
            failures.append("%s: %s\n  status %d, output:\n%s" % (page, line, status, out[-2000:]))
            return failures  # later lines build on this one
    return failures


def run_queues_left():
    """The queues of run.sh's programs and of the programs the pages started that are still
    there (qo_ns_run shows this IPC namespace's queues in /tmp/mqueue); the probes' stay until
    a page removes them."""
    if not os.path.isdir("/tmp/mqueue"):
        return []
    return sorted(name for name in os.listdir("/tmp/mqueue") if name.startswith("run_") and not name.startswith("run_probe"))


def on_alarm(signum, frame):
    raise TimeoutError("no end within 180 s")


def main():
    signal.signal(signal.SIGALRM, on_alarm)
    parser = argparse.ArgumentParser()
    parser.add_argument("--src", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--rig-only", action="store_true", help="only the rig blocks")
    parser.add_argument("--pages", nargs="+", default=PAGES, help="only these pages (in this order)")
    args = parser.parse_args()
    src = os.path.abspath(args.src)
    work = tempfile.mkdtemp(prefix="qo_docs_")
    # run.sh is a shell script: under a real uid other than root (setpriv --ruid, for a queue
    # budget of one's own) it drops root, and still writes its run-root here.
    os.chmod(work, 0o777)
    for name in ("tests", "tools", "docs"):
        os.symlink(os.path.join(src, name), os.path.join(work, name))
    os.symlink(os.path.abspath(args.build), os.path.join(work, "build"))
    env = dict(os.environ)
    env.pop("QO_ROOT", None)
    env.pop("QO_RUNNER_DIR", None)
    env.setdefault("QO_TIME_SCALE", "5")
    env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin"
    log_path = os.path.join(work, "docs_test.log")
    failures = []
    run = None
    shell = None
    with open(log_path, "w") as log:
        try:
            def start_run():
                """run.sh started on the test's run-root, and what it said until "all started"
                (a failure when it never said so)."""
                started = subprocess.Popen([os.path.join(src, "tools/run.sh"), "--no-build", "--build", args.build,
                                            "--root", os.path.join(work, "run-root")], cwd=work, env=env, text=True,
                                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                said = []
                for line in started.stdout:
                    said.append(line)
                    if "all started" in line:
                        # A person reads what run.sh printed and opens the second terminal;
                        # the programs' own start (the gateway asking the tree for the
                        # passcodes) is no faster for QO_TIME_SCALE, so neither is this.
                        time.sleep(FIRST_LOOK)
                        return started, []
                return started, ["run.sh did not start:\n" + "".join(said)]

            def stop_run(running):
                running.send_signal(signal.SIGTERM)  # as Ctrl-C: run.sh stops its programs by pid
                running.wait(30)

            if not args.rig_only:
                run, failures = start_run()
            if not failures:
                shell = Shell(work, env)
                for page in [] if args.rig_only else args.pages:
                    if page in RESTART_BEFORE:
                        stop_run(run)
                        # Its queues given back: the new run's web sessions need the room.
                        left = run_queues_left()
                        if left:
                            failures.append("queues left after run.sh stopped, before %s: %s" % (page, " ".join(left)))
                            break
                        log.write("---- run.sh started again for %s, at %.0f s\n" % (page, time.monotonic() - STARTED))
                        run, failures = start_run()
                        if failures:
                            break
                    failures += run_blocks(shell, page, blocks(os.path.join(src, page), ("run.sh", "own shell")), log,
                                           work, env)
                    if failures:
                        break
                shell.close()
                shell = None
            if run:
                stop_run(run)
            # A rig run of its own: the run above is stopped, which removes its programs' queues
            # (and the programs the pages started, stopped in order, removed theirs); the probes'
            # are removed, as the README's Troubleshooting says (qo_ns_run shows them here).
            if os.path.isdir("/tmp/mqueue"):
                left = run_queues_left()
                if run and left:
                    failures.append("queues left after run.sh and the pages' programs stopped: " + " ".join(left))
                for name in os.listdir("/tmp/mqueue"):
                    os.unlink(os.path.join("/tmp/mqueue", name))
            rig = os.path.join(work, "rig")
            os.makedirs(rig)
            os.chmod(rig, 0o777)  # the stand-ins are shell scripts too
            rig_env = dict(env, QO_ROOT=rig, QO_MQ_MAXMSG="8", QO_MQ_MSGSIZE="8192", QO_IPC_PREFIX="rig_",
                           QO_RUNNER_DIR=os.path.join(src, "tests/standins"),
                           QO_STANDIN_LOG=os.path.join(rig, "standins.log"))
            rig_env.pop("QO_TIME_SCALE")
            if not failures:
                shell = Shell(work, rig_env)
                for page in args.pages:
                    failures += run_blocks(shell, page, blocks(os.path.join(src, page), ("rig",)), log)
                    if failures:
                        break
        finally:
            if shell:
                shell.close()
            if run and run.poll() is None:
                run.send_signal(signal.SIGTERM)  # run.sh stops its programs by pid
                try:
                    run.wait(30)
                except subprocess.TimeoutExpired:
                    run.kill()
                    run.wait()
    failures += ["%s: a code block without <!-- run: ... --> or <!-- not run: REASON -->" % where
                 for where in unmarked(src)]
    if failures:
        print("".join(open(log_path).readlines()[-200:]))
        for root in ("run-root", "rig", "."):
            folder = os.path.join(work, root)
            for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
                path = os.path.join(folder, name)
                if name.endswith(".log") and name != "docs_test.log" and os.path.isfile(path):
                    print("---- %s/%s (end)" % (root, name))
                    print("".join(open(path, errors="replace").readlines()[-40:]))
        print("FAILED:\n" + "\n".join(failures))
    if args.keep or failures and os.environ.get("QO_DOCS_KEEP"):
        print("kept in " + work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
