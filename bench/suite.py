#!/usr/bin/env python3
"""The veskorn performance suite; bench/run.sh builds the programs and calls it.

1. 200,000 file lines against 100,000 files (half stored in another letter
   case): veskorn against the I/O floor, interleaved. (The straightforward
   port, a directory scan on every probe, is no longer built; its figure in
   PERFORMANCE.md was measured with an earlier build.)
2. Time per file line from 25,000 to 1,000,000 file lines (files: half the
   lines), veskorn and the I/O floor.
3. Peak memory: the 1,000,000-line area against a 1,000-line area that
   shares its 500,000 files, so that the directory index is the same in both.
4. With a terminal: veskorn in an 80x25 tmux window against veskorn with no
   controlling terminal, both QUIET, on the 200,000-line area.
5. The large area: 1,000,000 file lines against 200,000 files, veskorn
   against the I/O floor.
6. write() calls on the 200,000-line area: the I/O floor's own count for the
   whole-line pattern and for the item-by-item one (--items), and veskorn's
   from strace when it is installed.
7. Beeps with nothing drawn: 20,000 file lines of files that exist nowhere,
   no controlling terminal, without QUIET against with QUIET. Nobody hears a
   beep there, so it must cost no time (0.44 s each would be 2.4 hours).
"""

import argparse
import json
import os
import platform
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import timing  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def make_area(work, name, lines, files, log):
    out = os.path.join(work, name)
    root = os.path.join(work, "files-%d" % files)
    log("  making %s: %d file lines, %d files" % (name, lines, files))
    subprocess.run([sys.executable, os.path.join(HERE, "make_area.py"), "--out", out, "--lines", str(lines),
                    "--files", str(files), "--files-root", root], check=True)
    return os.path.join(out, "area")


def make_missing_area(work, lines, log):
    """A list of `lines` file lines, none of whose files exists, and two
    configurations that differ only in QUIET."""
    area = os.path.join(work, "missing-%d" % lines, "area")
    if os.path.exists(os.path.join(area, "LOUD.CFG")):
        return area
    log("  making missing-%d: %d file lines, no file" % (lines, lines))
    os.makedirs(os.path.join(area, "lists"), exist_ok=True)
    os.makedirs(os.path.join(area, "files"), exist_ok=True)
    with open(os.path.join(area, "lists", "AREA1.DIR"), "w", newline="") as f:
        for i in range(lines):
            f.write("GONE%04d.ZIP  %6dk  12-24-94  a file that is no longer there\r\n" % (i, i % 900 + 10))
    common = "MS=lists/AREA1\r\nDI=files/\r\nAPPEND\r\nSAFE\r\nLOG=clean.log\r\n"
    for name, extra in (("LOUD.CFG", ""), ("QUIET.CFG", "QUIET\r\n")):
        path = os.path.join(area, name)
        with open(path, "w", newline="") as f:
            f.write(common + extra)
        os.chmod(path, 0o600)
    return area


def machine():
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return {"nproc": os.cpu_count(), "cpu": cpu, "kernel": platform.release()}


def disk_of(path):
    try:
        out = subprocess.run(["df", "-T", path], capture_output=True, text=True).stdout.splitlines()[-1].split()
        return "%s (%s)" % (out[0], out[1])
    except (OSError, IndexError):
        return "unknown"


def load_average():
    return " ".join("%.1f" % x for x in os.getloadavg())


def strace_writes(argv, run_dir):
    """write() calls of a run counted by strace -c, or None without strace."""
    if shutil.which("strace") is None:
        return None
    out = os.path.join(run_dir, ".strace")
    subprocess.run(["strace", "-c", "-f", "-e", "trace=write", "-o", out] + argv, cwd=run_dir,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   start_new_session=True, check=True)
    with open(out) as f:
        for line in f:
            fields = line.split()
            if fields and fields[-1] == "write":
                return int(fields[3])
    return 0


def floor_writes(argv, run_dir):
    out = subprocess.run(argv + ["--count"], cwd=run_dir, stdin=subprocess.DEVNULL, capture_output=True,
                         text=True, check=True).stdout
    return int(re.search(r"(\d+) write\(\) calls", out).group(1))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--work", default="/tmp/veskorn-bench", help="where the areas and run copies go")
    p.add_argument("--veskorn", required=True)
    p.add_argument("--floor", required=True, help="bench/io_floor")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--sizes", default="25000,100000,250000,1000000", help="file lines for the scaling series")
    p.add_argument("--only", default="main,writes,large,scaling,memory,terminal,beeps")
    a = p.parse_args()
    parts = set(a.only.split(","))
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    report = []

    def log(text=""):
        print(text, flush=True)

    def say(text=""):
        log(text)
        report.append(text)

    info = machine()
    info["disk"] = disk_of(work)
    results = {"machine": info, "runs": a.runs}
    say("load average at the start: %s" % load_average())
    say("machine: %d CPUs, %s, Linux %s; areas on %s" % (info["nproc"], info["cpu"], info["kernel"], info["disk"]))
    veskorn = [a.veskorn, "VESKORN.CFG"]
    floor = [a.floor, "VESKORN.CFG"]
    floor_items = [a.floor, "--items", "VESKORN.CFG"]

    if "main" in parts or "terminal" in parts or "writes" in parts:
        area200 = make_area(work, "200k", 200_000, 100_000, log)
    if "main" in parts:
        log("\n== 200,000 file lines against 100,000 files ==")
        res = timing.measure([("veskorn", veskorn, "plain"), ("io_floor", floor, "plain"),
                              ("io_floor --items", floor_items, "plain")], area200, work, a.runs, log=log)
        v, f = timing.median(res, "veskorn"), timing.median(res, "io_floor")
        fi = timing.median(res, "io_floor --items")
        results["main"] = {"veskorn": res["veskorn"], "io_floor": res["io_floor"],
                           "io_floor_items": res["io_floor --items"]}
        say()
        say("200,000 file lines, 100,000 files (half in another letter case), medians of %d (load %s):" % (
            a.runs, load_average()))
        say("  veskorn            %8.3f s   peak %6.1f MiB" % (v, timing.median(res, "veskorn", "maxrss_kib") / 1024))
        say("  I/O floor          %8.3f s   peak %6.1f MiB   (whole lines)" % (
            f, timing.median(res, "io_floor", "maxrss_kib") / 1024))
        say("  I/O floor, items   %8.3f s   peak %6.1f MiB   (one write per item and line end)" % (
            fi, timing.median(res, "io_floor --items", "maxrss_kib") / 1024))
        say("  veskorn / I/O floor          %6.2fx   (target <= 1.1x); round by round %.2fx" % (
            v / f, timing.paired_ratio(res, "veskorn", "io_floor")))
        say("  items floor / whole-line floor %4.2fx" % (fi / f))

    if "writes" in parts:
        log("\n== write() calls, 200,000 file lines ==")
        dest = os.path.join(work, "run")
        counts = {}
        for name, argv, count in [("I/O floor, whole lines", floor, floor_writes),
                                  ("I/O floor, items", floor_items, floor_writes),
                                  ("veskorn", veskorn, strace_writes)]:
            timing.fresh_copy(area200, dest)
            counts[name] = count(argv, dest)
        shutil.rmtree(dest, ignore_errors=True)
        results["writes"] = counts
        say()
        say("write() calls, 200,000 file lines:")
        for name, n in counts.items():
            say("  %-24s %9s" % (name, "no strace" if n is None else "{:,}".format(n)))

    if "large" in parts:
        log("\n== 1,000,000 file lines against 200,000 files ==")
        area_large = make_area(work, "1m-200k", 1_000_000, 200_000, log)
        res = timing.measure([("veskorn", veskorn, "plain"), ("io_floor", floor, "plain")], area_large, work,
                             a.runs, log=log)
        v, f = timing.median(res, "veskorn"), timing.median(res, "io_floor")
        results["large"] = {"veskorn": res["veskorn"], "io_floor": res["io_floor"]}
        say()
        say("1,000,000 file lines, 200,000 files, medians of %d (load %s):" % (a.runs, load_average()))
        say("  veskorn            %8.3f s   peak %6.1f MiB" % (v, timing.median(res, "veskorn", "maxrss_kib") / 1024))
        say("  I/O floor          %8.3f s   peak %6.1f MiB" % (f, timing.median(res, "io_floor", "maxrss_kib") / 1024))
        say("  veskorn / I/O floor          %6.2fx   (target <= 1.1x); round by round %.2fx" % (
            v / f, timing.paired_ratio(res, "veskorn", "io_floor")))

    if "scaling" in parts:
        log("\n== time per file line ==")
        rows = []
        for lines in [int(s) for s in a.sizes.split(",")]:
            area = make_area(work, "lines-%d" % lines, lines, lines // 2, log)
            res = timing.measure([("veskorn", veskorn, "plain"), ("io_floor", floor, "plain")], area, work, a.runs,
                                 log=log)
            rows.append((lines, timing.median(res, "veskorn"), timing.median(res, "io_floor"),
                         timing.median(res, "veskorn", "maxrss_kib") / 1024,
                         timing.paired_ratio(res, "veskorn", "io_floor")))
        results["scaling"] = rows
        say()
        say("time per file line (files: half the lines, 4 search directories), medians of %d (load %s):" % (
            a.runs, load_average()))
        say("  %10s %10s %12s %10s %12s %8s %11s" % ("file lines", "veskorn s", "us per line", "floor s",
                                                    "us per line", "ratio*", "peak MiB"))
        for lines, v, f, mv, paired in rows:
            say("  %10d %10.3f %12.2f %10.3f %12.2f %7.2fx %11.1f" % (lines, v, v / lines * 1e6, f, f / lines * 1e6,
                                                                    paired, mv))
        say("  * ratio: veskorn / floor, the median of the round-by-round ratios")
        first, last = rows[0], rows[-1]
        say("  per-line time, largest / smallest size: %.2f" % ((last[1] / last[0]) / (first[1] / first[0])))

    if "memory" in parts:
        log("\n== peak memory ==")
        big = make_area(work, "lines-1000000", 1_000_000, 500_000, log)
        small = make_area(work, "slice-1k-of-500k", 1_000, 500_000, log)
        res_big = timing.measure([("veskorn", veskorn, "plain")], big, work, 1, warmup=0, log=log)
        res_small = timing.measure([("veskorn", veskorn, "plain")], small, work, 1, warmup=0, log=log)
        mb = res_big["veskorn"][0]["maxrss_kib"] / 1024
        ms = res_small["veskorn"][0]["maxrss_kib"] / 1024
        results["memory"] = {"lines_1m_mib": mb, "lines_1k_same_files_mib": ms}
        say()
        say("peak memory, 500,000 files in the search paths (load %s):" % load_average())
        say("  1,000,000 file lines  %7.1f MiB" % mb)
        say("      1,000 file lines  %7.1f MiB   (the same directory index, next to no list)" % ms)
        say("  growth with the lists %7.1f MiB   (target: 1,000,000 lines <= 64 MiB plus the index)" % (mb - ms))

    if "terminal" in parts:
        log("\n== with a terminal ==")
        tmux = timing.Tmux(work)
        try:
            res = timing.measure([("no terminal", veskorn, "plain"), ("tmux 80x25", veskorn, "tmux")], area200,
                                 work, a.runs, tmux=tmux, log=log)
        finally:
            tmux.close()
        n, t = timing.median(res, "no terminal"), timing.median(res, "tmux 80x25")
        results["terminal"] = res
        say()
        say("with a terminal (200,000 file lines, QUIET), medians of %d (load %s):" % (a.runs, load_average()))
        say("  no controlling terminal  %8.3f s" % n)
        say("  tmux, 80x25              %8.3f s" % t)
        say("  ratio                    %8.2fx   (target <= 1.2x); round by round %.2fx" % (
            t / n, timing.paired_ratio(res, "tmux 80x25", "no terminal")))

    if "beeps" in parts:
        log("\n== beeps with nothing drawn ==")
        area_missing = make_missing_area(work, 20_000, log)
        res = timing.measure([("without QUIET", [a.veskorn, "LOUD.CFG"], "plain"),
                              ("QUIET", [a.veskorn, "QUIET.CFG"], "plain")], area_missing, work, a.runs, log=log)
        loud, quiet = timing.median(res, "without QUIET"), timing.median(res, "QUIET")
        results["beeps"] = res
        say()
        say("20,000 missing files, no controlling terminal, medians of %d (load %s):" % (a.runs, load_average()))
        say("  without QUIET            %8.3f s" % loud)
        say("  QUIET                    %8.3f s" % quiet)
        say("  ratio                    %8.2fx   (target <= 1.0x, within noise); round by round %.2fx" % (
            loud / quiet, timing.paired_ratio(res, "without QUIET", "QUIET")))

    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    with open(os.path.join(work, "results.txt"), "w") as f:
        f.write("\n".join(report) + "\n")
    log("\nfigures in %s/results.txt and results.json" % work)


if __name__ == "__main__":
    main()
