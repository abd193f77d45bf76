#!/usr/bin/env python3
"""What tools/run.sh tells a person at the terminal when something is in its way.

    run_sh_test.py --src DIR --build DIR

Run it inside namespaces of its own (tests/ipcns/qo_ns_run), as the docs test is. Cases:
- a second run.sh on the same run-root refuses, names the first one's pid and leaves the
  first one's programs and logs alone;
- with port 8080 held by another server, run.sh never says "all started": it names the web
  gateway as not ready and ends with a failure status.
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def start(src, build, root, env):
    return subprocess.Popen([os.path.join(src, "tools/run.sh"), "--no-build", "--build", build, "--root", root],
                            cwd=os.path.dirname(root), env=env, text=True, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)


def read_until_end_or(run, marker, seconds):
    """The lines run.sh printed until the marker, its end or the deadline."""
    lines = []
    deadline = time.monotonic() + seconds
    os.set_blocking(run.stdout.fileno(), False)
    while time.monotonic() < deadline:
        line = run.stdout.readline()
        if line:
            lines.append(line)
            if marker in line:
                break
        elif run.poll() is not None:
            lines += run.stdout.readlines()
            break
        else:
            time.sleep(0.05)
    return "".join(lines)


def stop(run):
    if run.poll() is None:
        run.send_signal(signal.SIGTERM)  # run.sh stops its programs by pid
        try:
            run.wait(30)
        except subprocess.TimeoutExpired:
            run.kill()
            run.wait()


def second_run_refuses(src, build, work, env):
    root = os.path.join(work, "twice", "run-root")
    os.makedirs(os.path.dirname(root))
    os.chmod(os.path.dirname(root), 0o777)  # run.sh makes its root as the user it runs as
    first = start(src, build, root, env)
    try:
        said = read_until_end_or(first, "all started", 120)
        if not check("all started" in said, "the first run.sh did not start:\n" + said):
            return
        broker_log = open(os.path.join(root, "broker.log")).read()
        second = start(src, build, root, env)
        said2 = read_until_end_or(second, "all started", 60)
        second.wait(30)
        check(second.returncode != 0, "a second run.sh ended with status 0")
        check("all started" not in said2, "a second run.sh said all started:\n" + said2)
        check("another run.sh (pid %d) is running" % first.pid in said2,
              "a second run.sh did not name the first one's pid %d:\n%s" % (first.pid, said2))
        check(first.poll() is None, "the first run.sh ended when the second one was tried")
        check(open(os.path.join(root, "broker.log")).read().startswith(broker_log),
              "the second run.sh emptied the first one's broker.log")
    finally:
        stop(first)


def held_port_is_named(src, build, work, env):
    root = os.path.join(work, "port", "run-root")
    os.makedirs(os.path.dirname(root))
    os.chmod(os.path.dirname(root), 0o777)  # run.sh makes its root as the user it runs as
    holder = socket.socket()
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind(("127.0.0.1", 8080))
    holder.listen(8)
    run = start(src, build, root, env)
    try:
        said = read_until_end_or(run, "all started", 120)
        run.wait(30)
        check("all started" not in said, "run.sh said all started with port 8080 taken:\n" + said)
        check("web gateway" in said and "not ready" in said,
              "run.sh did not name the web gateway as not ready:\n" + said)
        check(run.returncode not in (0, None), "run.sh ended with status 0 with port 8080 taken")
    finally:
        stop(run)
        holder.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--src", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    src = os.path.abspath(args.src)
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="qo_runsh_")
    os.chmod(work, 0o777)  # run.sh may run under a real uid other than root
    env = dict(os.environ)
    env.pop("QO_ROOT", None)
    env.pop("QO_RUNNER_DIR", None)
    env.setdefault("QO_TIME_SCALE", "5")
    env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin"
    try:
        second_run_refuses(src, build, work, env)
        held_port_is_named(src, build, work, env)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
