#!/usr/bin/env python3
"""What tools/run.sh tells a person at the terminal when something is in its way.

    run_sh_test.py --src DIR --build DIR

Run it inside namespaces of its own (tests/ipcns/qo_ns_run), as the docs test is. Cases:
- a second run.sh on the same run-root refuses, names the first one's pid and leaves the
  first one's programs and logs alone;
- with port 8080 held by another server, run.sh never says "all started": it names the web
  gateway as not ready, with the gateway's line that says so and the program that holds the
  port, and ends with a failure status; it does so while the firmware manager, started after
  the gateway, is held stopped (it never shows that it is ready): a program that failed is
  named at once, not after the waits for the others;
- with the queue memory used up (a queue limit below the broker's queue), it names the broker
  as not ready, with the line that says so and the cause in words ("queue memory used up");
- with queue memory for its programs but none left for a web session's queue (5 x 16 KB), it
  never says "all started": it names the web gateway as not ready, with the cause in words
  and the gateway's line of the failed queue;
- with run-root deleted while the programs run, it says so and stops them.
After run.sh has stopped, in each case, no queue of its run is left.
"""
import argparse
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def start(src, build, root, env, queue_limit=None):
    def limit():
        if queue_limit is not None:
            resource.setrlimit(resource.RLIMIT_MSGQUEUE, (queue_limit, queue_limit))
    return subprocess.Popen([os.path.join(src, "tools/run.sh"), "--no-build", "--build", build, "--root", root],
                            cwd=os.path.dirname(root), env=env, text=True, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, preexec_fn=limit)


def run_root(work, case):
    root = os.path.join(work, case, "run-root")
    os.makedirs(os.path.dirname(root))
    os.chmod(os.path.dirname(root), 0o777)  # run.sh makes its root as the user it runs as
    return root


def no_queue_left(case):
    """No queue of run.sh's programs is left once it has stopped (qo_ns_run shows this IPC
    namespace's queues in /tmp/mqueue)."""
    left = sorted(name for name in os.listdir("/tmp/mqueue") if name.startswith("run_"))
    check(not left, "%s: queues left after run.sh stopped: %s" % (case, " ".join(left)))


def not_ready_line(said):
    return next((line for line in said.splitlines() if "is not ready" in line), "")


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
    root = run_root(work, "twice")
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
    no_queue_left("Ctrl-C after all started")


def go_on(pid):
    if pid:
        try:
            os.kill(pid, signal.SIGCONT)
        except ProcessLookupError:
            pass


def held_port_is_named(src, build, work, env):
    root = run_root(work, "port")
    # Another server, of the user run.sh runs as (it drops root under another real user id),
    # so that run.sh may see which program holds the port.
    uid = str(os.getuid())
    holder = subprocess.Popen(["setpriv", "--reuid", uid, "--regid", str(os.getgid()), "--clear-groups", sys.executable, "-c",
                               "import socket, sys, time\n"
                               "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                               "s.bind(('127.0.0.1', 8080)); s.listen(8); print('listening', flush=True)\n"
                               "time.sleep(600)"], stdout=subprocess.PIPE, text=True)
    if not check(holder.stdout.readline().startswith("listening"), "the server holding port 8080 did not start"):
        holder.kill()
        holder.wait()
        return
    # At the time scale of a controller, so that the firmware manager's start pause (10 s)
    # holds it well past the moment it is stopped below.
    run = start(src, build, root, dict(env, QO_TIME_SCALE="1"))
    fwmgr = None
    try:
        said = read_until_end_or(run, "firmware manager", 120)
        match = re.search(r"firmware manager +pid (\d+)", said)
        if match:
            fwmgr = int(match.group(1))
            os.kill(fwmgr, signal.SIGSTOP)  # never ready: only the gateway's failure can end the wait
        said += read_until_end_or(run, "is not ready", 120)
        go_on(fwmgr)  # so that run.sh's stop ends it in order
        said += read_until_end_or(run, "all started", 60)
        check(match is not None, "run.sh did not name the firmware manager's pid:\n" + said)
        if not check("all started" not in said, "run.sh said all started with port 8080 taken:\n" + said):
            return
        run.wait(30)
        line = not_ready_line(said)
        check("web gateway" in line, "run.sh did not name the web gateway as not ready:\n" + said)
        check("port 8080 in use by python3 (pid %d)" % holder.pid in line and "Failed to bind" in line,
              "run.sh did not name the port's holder and the gateway's line:\n" + said)
        check(run.returncode not in (0, None), "run.sh ended with status 0 with port 8080 taken")
    finally:
        go_on(fwmgr)
        stop(run)
        holder.kill()
        holder.wait()
    no_queue_left("port 8080 taken")


def queue_memory_is_named(src, build, work, env):
    # Less than the broker's own queue (10 messages of 8 KB): its start is what fails.
    root = run_root(work, "memory")
    run = start(src, build, root, env, queue_limit=48 * 1024)
    try:
        said = read_until_end_or(run, "all started", 120)
        run.wait(30)
        line = not_ready_line(said)
        check("data broker is not ready: queue memory used up" in line,
              "run.sh did not name the queue memory as the broker's cause:\n" + said)
        check(line.rstrip().endswith("Error: 24") and "broker.log" in line,
              "run.sh did not show the broker's line of the failed queue:\n" + said)
        check(run.returncode not in (0, None), "run.sh ended with status 0 without queue memory")
    finally:
        stop(run)
    no_queue_left("queue memory used up")


def no_room_for_a_web_session(src, build, work, env):
    # run.sh's programs take about 380 KB and its ready probe 16 KB more for a moment; a web
    # session's queue takes 82 KB more, which 420 KB does not hold.
    root = run_root(work, "session")
    run = start(src, build, root, env, queue_limit=420 * 1024)
    try:
        said = read_until_end_or(run, "all started", 120)
        if not check("all started" not in said, "run.sh said all started with no room for a web session:\n" + said):
            return
        run.wait(30)
        line = not_ready_line(said)
        check("web gateway" in line and "no web session" in line and "queue memory used up" in line,
              "run.sh did not name the web gateway's missing session and its cause:\n" + said)
        check(re.search(r"gateway\.log: .*(Error: 24|\(24\))", line) is not None,
              "run.sh did not show the gateway's line of the failed queue:\n" + said)
        check(run.returncode not in (0, None), "run.sh ended with status 0 with no room for a web session")
    finally:
        stop(run)
    no_queue_left("no room for a web session")


def deleted_root_is_noticed(src, build, work, env):
    root = run_root(work, "deleted")
    run = start(src, build, root, env)
    try:
        said = read_until_end_or(run, "all started", 120)
        if not check("all started" in said, "run.sh did not start:\n" + said):
            return
        shutil.rmtree(root)
        said = read_until_end_or(run, "was deleted", 30)
        check("run-root was deleted while the programs ran" in said and "stopping them" in said,
              "run.sh did not say that its run-root was deleted:\n" + said)
        run.wait(30)
        check(run.returncode not in (0, None), "run.sh ended with status 0 after its run-root was deleted")
    finally:
        stop(run)
    no_queue_left("run-root deleted")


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
        queue_memory_is_named(src, build, work, env)
        no_room_for_a_web_session(src, build, work, env)
        deleted_root_is_noticed(src, build, work, env)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
