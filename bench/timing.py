#!/usr/bin/env python3
"""Times veskorn against its baselines on synthetic areas (see bench/run.sh).

Every run gets a fresh copy of the area (hard links for the lists, which a
run replaces by rename and never writes into; real copies of the bad lists
and the activity log, which are appended to in place), runs in a session of
its own with no controlling terminal and standard input from /dev/null, and
is measured by wait4(): wall time, user and system time, peak resident set.
Contenders are run interleaved (A B A B ...) after one warm-up run each; the
figures are medians.

    timing.py --child OUT -- ARGV...   (used inside tmux) runs ARGV in the
                                       current terminal and writes its
                                       figures to OUT as JSON
"""

import argparse
import json
import os
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def rusage_figures(wall, status, ru, capped=False):
    return {
        "wall": wall,
        "user": ru.ru_utime,
        "sys": ru.ru_stime,
        "maxrss_kib": ru.ru_maxrss,
        "status": os.waitstatus_to_exitcode(status) if status is not None else None,
        "capped": capped,
    }


TIME = "/usr/bin/time"


def run_measured(argv, cwd, new_session, cap=None, stderr=None):
    # The peak resident set comes from /usr/bin/time: a child forked from
    # this Python process would carry Python's own peak in its figure.
    rss_file = None
    if os.access(TIME, os.X_OK):
        rss_file = os.path.join(cwd or ".", ".maxrss.%d" % os.getpid())
        argv = [TIME, "-f", "%M", "-o", rss_file] + argv
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=stderr, start_new_session=new_session)
    deadline = None if cap is None else start + cap
    capped = False
    while True:
        if deadline is None:
            _, status, ru = os.wait4(proc.pid, 0)
            break
        pid, status, ru = os.wait4(proc.pid, os.WNOHANG)
        if pid != 0:
            break
        if time.perf_counter() >= deadline:
            if new_session:
                os.killpg(proc.pid, signal.SIGKILL)
            else:
                proc.kill()
            _, status, ru = os.wait4(proc.pid, 0)
            capped = True
            break
        time.sleep(0.05)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    figures = rusage_figures(wall, None if capped else status, ru, capped)
    if rss_file is not None:
        try:
            with open(rss_file) as f:
                figures["maxrss_kib"] = int(f.read().split()[-1])
        except (OSError, ValueError, IndexError):
            figures["maxrss_kib"] = float("nan")  # killed at the cap: time wrote nothing
        if os.path.exists(rss_file):
            os.remove(rss_file)
    return figures


def fresh_copy(area, dest):
    """A copy of the area that a run may change without touching the original."""
    if os.path.exists(dest):
        shutil.rmtree(dest)
    subprocess.run(["cp", "-al", area, dest], check=True)
    for dirpath, _, names in os.walk(dest):
        for name in names:
            if name.upper().endswith((".BAD", ".LOG")):
                path = os.path.join(dirpath, name)
                tmp = path + ".copy"
                shutil.copy2(path, tmp)
                os.replace(tmp, path)


class Tmux:
    """One tmux server of our own: an 80x25 window with no status line."""

    def __init__(self, work):
        self.socket = "veskorn-bench-%d" % os.getpid()
        self.conf = os.path.join(work, "tmux.conf")
        with open(self.conf, "w") as f:
            f.write("set -g status off\nset -g default-size 80x25\nset -g remain-on-exit off\n"
                    "set -g history-limit 0\n")
        self.env = dict(os.environ, LC_ALL="C.UTF-8")
        self.env.pop("TMUX", None)

    def cmd(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", self.conf] + list(args), env=self.env,
                              check=check, capture_output=True, text=True)

    def run(self, argv, cwd, timeout=3600):
        out = os.path.join(cwd, ".timing.json")
        child = [sys.executable, os.path.abspath(__file__), "--child", out, "--"] + argv
        # The window exists, at its size, before the program starts.
        go = os.path.join(cwd, ".go")
        script = "while [ ! -e %s ]; do sleep 0.01; done; exec %s" % (
            shlex.quote(go), " ".join(shlex.quote(a) for a in child))
        self.cmd("new-session", "-d", "-s", "bench", "-x", "80", "-y", "25", "-c", cwd, "sh", "-c", script)
        size = self.cmd("display-message", "-p", "-t", "bench", "#{pane_width}x#{pane_height} #{status}").stdout
        if size.strip() != "80x25 off":
            raise SystemExit("timing.py: the tmux pane is not 80x25 without a status line: " + size)
        open(go, "w").close()
        end = time.time() + timeout
        while not os.path.exists(out):
            if time.time() > end:
                raise SystemExit("timing.py: the run in tmux did not end")
            time.sleep(0.02)
        with open(out) as f:
            figures = json.load(f)
        self.cmd("kill-session", "-t", "bench", check=False)
        return figures

    def close(self):
        self.cmd("kill-server", check=False)


def child_main(out, argv):
    # Runs in the tmux pane: the program keeps this terminal as its own.
    figures = run_measured(argv, None, new_session=False)
    tmp = out + ".tmp"
    with open(tmp, "w") as f:
        json.dump(figures, f)
    os.replace(tmp, out)


def measure(contenders, area, work, runs, warmup=1, cap=None, tmux=None, log=print):
    """contenders: list of (name, argv, kind) with kind "plain" or "tmux".
    Returns {name: [figures, ...]} of the measured runs."""
    results = {name: [] for name, _, _ in contenders}
    for round_no in range(-warmup, runs):
        for name, argv, kind in contenders:
            dest = os.path.join(work, "run")
            fresh_copy(area, dest)
            if kind == "tmux":
                fig = tmux.run(argv, dest)
            else:
                fig = run_measured(argv, dest, new_session=True, cap=cap, stderr=subprocess.PIPE)
            if not fig["capped"] and fig["status"] != 0:
                raise SystemExit("timing.py: %s ended with status %s in %s" % (name, fig["status"], dest))
            tag = "warm-up" if round_no < 0 else "run %d" % (round_no + 1)
            log("    %-22s %-8s %8.3f s  user %6.3f  sys %6.3f  peak %7.1f MiB%s" % (
                name, tag, fig["wall"], fig["user"], fig["sys"], fig["maxrss_kib"] / 1024.0,
                "  (stopped at the cap)" if fig["capped"] else ""))
            if round_no >= 0:
                results[name].append(fig)
    shutil.rmtree(os.path.join(work, "run"), ignore_errors=True)
    return results


def median(results, name, key="wall"):
    return statistics.median(f[key] for f in results[name])


def paired_ratio(results, a, b):
    """The median of a/b over the rounds: each round ran a and b back to
    back, so a slow spell of the machine touches both."""
    return statistics.median(x["wall"] / y["wall"] for x, y in zip(results[a], results[b]))


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--child":
        out = sys.argv[2]
        argv = sys.argv[sys.argv.index("--") + 1:]
        child_main(out, argv)
        return
    p = argparse.ArgumentParser(description="Times one set of contenders on one area.")
    p.add_argument("--area", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--cap", type=float, default=None)
    p.add_argument("contender", nargs="+", help="NAME=PROGRAM (run in the area copy with VESKORN.CFG)")
    a = p.parse_args()
    contenders = []
    for c in a.contender:
        name, prog = c.split("=", 1)
        contenders.append((name, [prog, "VESKORN.CFG"], "plain"))
    os.makedirs(a.work, exist_ok=True)
    res = measure(contenders, a.area, a.work, a.runs, cap=a.cap)
    for name, _, _ in contenders:
        print("%-22s median %.3f s" % (name, median(res, name)))


if __name__ == "__main__":
    main()
