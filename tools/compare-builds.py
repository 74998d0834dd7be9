#!/usr/bin/env python3
# Differential check of two veskorn binaries (an older build and a newer one
# that should behave the same).
#
# For each case it builds a random board in a temporary directory: lists of
# both kinds (CR LF and LF line ends, continuation lines, entry groups near the
# 20-line limit, end marks with bytes after them, names in other letter case,
# names holding "\" or "/", wildcards, headings), search directories with the
# files in any letter case, links and directories among them, old .NEW and .BAD
# files, read-only lists, links to lists and directories, and a configuration
# with valid and mistaken lines (typos, wrong case, trailing spaces, missing
# lists and directories, drive prefixes with and without DRV, LOG/LOSS
# variants). With --root (and when run as root) the board also holds files and
# links owned by `nobody` in directories `nobody` can write. With --as-nobody
# (as root) the binaries run as `nobody` on a board of its own, with files and
# links of root planted in it. Some boards also hold a default ACL on a
# directory, a list that the checker holds open while the run goes on, or a
# configuration whose lock it holds, or runs under a file-size or descriptor
# limit (so that writes and opens fail at any point).
#
# The board is built, the old binary run in it, the tree recorded, the board
# removed and built again at the same place, and the new binary run. Compared:
# exit status, stdout, stderr, and every file of the tree afterwards (which
# files exist, their type, bytes, mode bits, owner and group, link targets).
# Log time stamps and the random hidden names ".veskorn-XXXXXXXXXXXX" are
# normalised. The binaries run with no terminal at all (setsid, stdin from
# /dev/null, stdout and stderr pipes).
#
# A differing case is reduced (items of the board, then lines of each file)
# to a minimal board, which is printed with both results.
#
# Usage:
#   python3 tools/compare-builds.py OLD_BINARY NEW_BINARY [--cases N] [--seed S]
#          [--root | --as-nobody] [-j J] [--no-reduce] [--no-fd-limit] [--case K]
#
#   --cases N     number of random cases (default 200)
#   --seed S      first seed; case K uses seed S+K (default 1)
#   --root        also plant files and links owned by `nobody` (needs root)
#   --as-nobody   run the binaries as `nobody`, planting root's files (needs root)
#   -j J          cases run in parallel (default 2, at most 4)
#   --case K      run only the case with seed K, and print its board
#   --no-fd-limit never run under a descriptor limit
# Exit status: 0 when no case differed, 1 otherwise.

import argparse
import difflib
import fcntl
import json
import multiprocessing
import os
import pwd
import random
import re
import resource
import shutil
import stat
import subprocess
import sys
import tempfile
import time

ME = os.geteuid()
try:
    NOBODY = pwd.getpwnam("nobody").pw_uid
    NOGROUP = pwd.getpwnam("nobody").pw_gid
except KeyError:
    NOBODY = NOGROUP = None

# ---------------------------------------------------------------------------
# Board description: a list of items, materialised in order.
#   {"t": "dir",  "p": path, "mode": m, "own": "me"|"nobody"}
#   {"t": "file", "p": path, "data": latin-1 text, "mode": m, "own": ...}
#   {"t": "link", "p": path, "to": target, "own": ...}
#   {"t": "hard", "p": path, "to": existing path}
#   {"t": "fifo", "p": path, "mode": m}
#   {"t": "acl",  "p": directory, "acl": setfacl text}
#   {"t": "hold", "p": path}   kept open for reading while the binary runs
#   {"t": "lock", "p": path}   flock()ed while the binary runs
# Owners: "me" is the run's user, "nobody" another user (root with --as-nobody).
# Paths are relative to the case directory; the run starts in "board".
# ---------------------------------------------------------------------------

EXTS = ["ZIP", "ARJ", "LZH", "EXE", "TXT", "ARC", "GIF", ""]
WORDS = ["Doom", "shareware", "levels", "utility", "for", "the", "BBS", "Sound", "Blaster", "v2.1", "(c)",
         "best", "game", "of", "year", "ANSI", "editor", "mod", "player"]


def rand_name(rng):
    stem = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") for _ in range(rng.randint(1, 8)))
    ext = rng.choice(EXTS)
    return stem + ("." + ext if ext else "")


def recase(rng, name):
    mode = rng.random()
    if mode < 0.6:
        return name
    if mode < 0.8:
        return name.lower()
    return "".join(c.lower() if rng.random() < 0.5 else c.upper() for c in name)


def description(rng):
    text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 6)))
    if rng.random() < 0.05:
        text += rng.choice(["\xb0\xb1\xb2 \xc9\xcd\xbb", "\x01\x07", "\x7f", "\xff\xfe", "\x00", "\x1b[1m"])
    return text


def file_line(rng, name):
    r = rng.random()
    if r < 0.1:
        return name
    pad = " " * rng.randint(1, 4)
    return name + pad + description(rng)


def continuation(rng):
    return " " * rng.randint(1, 30) + description(rng)


def odd_line(rng, names):
    """A line that is not an ordinary file line."""
    return rng.choice([
        "",
        "   ",
        "\\GAMES\\OLD",
        "\\" + rand_name(rng),
        "sub/" + rng.choice(names) + " in a directory",
        "sub\\" + rng.choice(names) + " in a directory",
        rng.choice(names)[:2] + "*" + "  wildcard",
        rng.choice(names)[:1] + "?" * rng.randint(1, 4) + "*.*" + " wildcard",
        "*.*",
        "=" * rng.randint(5, 60),
        "." + rng.choice(names) + " hidden",
        rng.choice(names).lower() + "  in small letters",
        "\t" + rng.choice(names) + " after a tab",
    ])


def make_list(rng, kind, names):
    """Returns (lines, file names used)."""
    lines = []
    used = []
    for _ in range(rng.choice([0, 1, 2, 3, 5, 8, 12, 15])):
        r = rng.random()
        if r < 0.12:
            lines.append(odd_line(rng, names))
            continue
        name = rng.choice(names)
        used.append(name)
        shown = recase(rng, name) if rng.random() < 0.2 else name
        conts = rng.choice([0, 0, 0, 1, 2, 3]) if rng.random() > 0.08 else rng.randint(17, 21)
        cl = [continuation(rng) for _ in range(conts)]
        if kind == "MS":
            lines += cl + [file_line(rng, shown)]
        else:
            lines += [file_line(rng, shown)] + cl
    if rng.random() < 0.1:
        lines += [continuation(rng) for _ in range(rng.randint(1, 3))]  # trailing continuations
    if rng.random() < 0.005:
        lines.append("LONG" + "x" * 32760)
    return lines, used


def join_lines(rng, lines, allow_cr=False):
    r = rng.random()
    if r < 0.55:
        ends = ["\r\n"] * len(lines)
    elif r < 0.85:
        ends = ["\n"] * len(lines)
    elif r < 0.95:
        ends = [rng.choice(["\r\n", "\n"]) for _ in lines]
    else:
        ends = [rng.choice(["\r\n", "\n", "\r"] if allow_cr else ["\r\n", "\n"]) for _ in lines]
    text = "".join(l + e for l, e in zip(lines, ends))
    if lines and rng.random() < 0.1:
        text = text[: -len(ends[-1])]  # last line without its end
    if rng.random() < 0.12:
        text += "\x1a"
        if rng.random() < 0.6:
            text += rng.choice(["", "after the mark\r\n", "\x1a\x1a", "JUNK.ZIP  after\r\nX\n", "\x00\xff"])
    return text


def make_board(seed, root_mode):
    rng = random.Random(seed)
    items = []
    me_nobody = root_mode and ME == 0 and NOBODY is not None  # plant another user's files
    # about half of the boards are free of mistakes, so that most runs get to the end
    slips = rng.choice([0.0, 0.0, 0.5, 1.0])

    def slip(p):
        return rng.random() < p * slips

    def own():
        return "nobody" if me_nobody and rng.random() < 0.15 else "me"

    def d(p, mode=0o755, owner="me"):
        items.append({"t": "dir", "p": p, "mode": mode, "own": owner})

    def f(p, data, mode=0o644, owner="me"):
        items.append({"t": "file", "p": p, "data": data, "mode": mode, "own": owner})

    def ln(p, to, owner="me"):
        items.append({"t": "link", "p": p, "to": to, "own": owner})

    d("board")
    d("outside")
    f("outside/VICTIM.TXT", "precious\r\n", 0o644)
    open_dirs = {}
    for sub in ["board/lists", "board/files", "board/files/a", "board/files/b", "board/drive",
                "board/drive/LISTS", "board/drive/FILES"]:
        mode = 0o755
        owner = "me"
        if me_nobody and rng.random() < 0.25:
            mode = rng.choice([0o777, 0o1777, 0o775])
            owner = rng.choice(["me", "nobody"])
        elif slip(0.05):
            mode = 0o555
        d(sub, mode, owner)
        open_dirs[sub] = mode & 0o002 != 0

    names = [rand_name(rng) for _ in range(rng.randint(3, 18))]
    lists = []  # (kind, dir, base name on disk)
    for _ in range(rng.choice([1, 1, 2, 2, 3, 4])):
        kind = "MS" if rng.random() < 0.6 else "FM"
        where = "board/lists" if rng.random() < 0.8 else "board/drive/LISTS"
        base = rng.choice(["AREA1", "AREA2", "GAMES", "UTILS", "UPLOADS", "Area3", "new"]) if rng.random() < 0.9 \
            else rand_name(rng).split(".")[0]
        ext = "DIR" if rng.random() < 0.9 else rng.choice(["dir", "Dir"])
        lines, used = make_list(rng, kind, names)
        path = f"{where}/{base}.{ext}"
        if any(i["p"] == path for i in items):
            continue
        mode = rng.choice([0o444, 0o400, 0o600, 0o664]) if slip(0.1) else 0o644
        f(path, join_lines(rng, lines, allow_cr=rng.random() < 0.2), mode, own())
        lists.append((kind, where, base, ext))
        r = rng.random()
        if r < 0.12:  # an old good list
            f(f"{where}/{base}.NEW", "OLD.ZIP  stale good list\r\n", rng.choice([0o644, 0o444]), own())
        elif me_nobody and r < 0.2:  # a planted good-list link
            ln(f"{where}/{base}.NEW", os.path.join("..", "..", "outside", "VICTIM.TXT") if where == "board/lists"
               else "../../../outside/VICTIM.TXT", "nobody")
        r = rng.random()
        if r < 0.25:  # an old bad list, perhaps with entries that can come back
            bl, _ = make_list(rng, kind, names)
            bmode = 0o644 if rng.random() > 0.1 else 0o444
            f(f"{where}/{base}.BAD", join_lines(rng, bl), bmode, own())
            if rng.random() < 0.05:
                items.append({"t": "hard", "p": f"{where}/{base}.LNK", "to": f"{where}/{base}.BAD"})
        elif me_nobody and r < 0.32:
            ln(f"{where}/{base}.BAD", "../../outside/VICTIM.TXT" if where == "board/lists"
               else "../../../outside/VICTIM.TXT", rng.choice(["nobody", "me"]))
        elif r < 0.34:
            items.append({"t": "fifo", "p": f"{where}/{base}.BAD", "mode": 0o644})
        elif r < 0.36:
            d(f"{where}/{base}.BAD")
    # links to lists and to directories
    if lists and rng.random() < 0.15:
        kind, where, base, ext = rng.choice(lists)
        ln("board/lists/LINKED.DIR", os.path.relpath(f"{where}/{base}.{ext}", "board/lists"), own())
        lists.append((kind, "board/lists", "LINKED", "DIR"))
    if rng.random() < 0.08:
        ln("board/lnlists", "lists", own())
    if rng.random() < 0.08:
        ln("board/files/c", "a", own())
    if rng.random() < 0.05:
        ln("board/files/d", "../../outside", own())

    # the files of the search directories
    for name in names:
        if rng.random() < 0.35:
            continue
        where = rng.choice(["board/files/a", "board/files/b", "board/drive/FILES"])
        disk = recase(rng, name)
        p = f"{where}/{disk}"
        if any(i["p"] == p for i in items):
            continue
        r = rng.random()
        if r < 0.78:
            f(p, "x" * rng.randint(0, 40), 0o644, own())
        elif r < 0.83:
            d(p)
        elif r < 0.9:
            tgt = rng.choice(["../../../outside/VICTIM.TXT", "NOPE.ZIP", "."])
            ln(p, tgt, own())
        elif r < 0.95:
            f(f"{where}/REAL-{disk}", "data", 0o644, own())
            ln(p, f"REAL-{disk}", own())
        else:
            f(f"{where}/.{disk}", "hidden", 0o644)

    # a large search directory, and names present in two letter cases
    if rng.random() < 0.04:
        big = rng.choice(["board/files/a", "board/files/b"])
        for k in range(rng.choice([300, 1000, 3000])):
            f(f"{big}/F{k:05d}.{rng.choice(EXTS[:-1])}", "", 0o644)
    for name in rng.sample(names, k=min(len(names), rng.choice([0, 0, 0, 1, 2]))):
        where = rng.choice(["board/files/a", "board/files/b"])
        for variant in {name.lower(), name.upper(), recase(rng, name)}:
            if not any(i["p"] == f"{where}/{variant}" for i in items):
                if rng.random() < 0.7:
                    f(f"{where}/{variant}", variant, 0o644)
                else:
                    d(f"{where}/{variant}")

    # default and access ACLs, a list held open by another process
    if rng.random() < 0.06:
        items.append({"t": "acl", "p": rng.choice(["board/lists", "board/drive/LISTS", "board"]),
                      "acl": rng.choice(["d:u::rwx,d:g::rwx,d:o::rwx", "d:u:nobody:rw,d:m::rwx",
                                         "d:g::r,d:o::-"])})
    if lists and rng.random() < 0.05:
        kind, where, base, ext = rng.choice(lists)
        items.append({"t": "acl", "p": f"{where}/{base}.{ext}", "acl": rng.choice(["u:nobody:rw", "g:root:r,o::-"])})
    if lists and rng.random() < 0.04:
        kind, where, base, ext = rng.choice(lists)
        items.append({"t": "hold", "p": f"{where}/{base}.{ext}"})

    # the configuration
    cfg = []
    drv_used = rng.random() < 0.2
    drv_line = rng.random() < 0.75 or slips == 0

    def list_ref(where, base):
        b = base if rng.random() > 0.15 else recase(rng, base)
        if where == "board/drive/LISTS" or ((drv_used or slip(0.1)) and rng.random() < 0.5):
            return ("C:\\LISTS\\" if where == "board/drive/LISTS" else "C:\\..\\lists\\") + b \
                if rng.random() < 0.85 else rng.choice(["c:/LISTS/", "C:\\lists\\", "C:LISTS\\", "C:/../drive/LISTS/"]) + b
        sep = rng.choice(["/", "\\"])
        pre = "lists" if rng.random() > 0.08 else rng.choice(["LISTS", "Lists", "lnlists", "./lists", "lists//"])
        return pre + sep + b

    if rng.random() < 0.03:
        cfg.append("\ufeff' a byte order mark".encode("utf-8").decode("latin-1"))
    if rng.random() < 0.5:
        cfg.append("' nightly clean-up")
    for kind, where, base, ext in lists:
        key = kind + "="
        r = rng.random()
        if slip(0.04):
            key = {"MS=": "ms=", "FM=": "FMS="}[key]
        elif slip(0.03):
            key = {"MS=": "MS ", "FM=": "fm="}[key]
        val = list_ref(where, base)
        if slip(0.04):
            val += " "
        cfg.append(key + val)
        if rng.random() < 0.05:
            cfg.append(key + val)  # configured twice
        elif rng.random() < 0.03:
            cfg.append(key + val[:-len(base)] + base.swapcase())  # twice, in other letter case
    if slip(0.12):
        cfg.append(rng.choice(["MS=lists/NOSUCH", "FM=nodir/AREA9", "MS=", "FM=lists/", "MS=lists/*",
                               "MS=Z:\\AREA1", "MS=lists/AREA1.DIR", "MS=lists/" + "L" * 300,
                               "MS=" + "d/" * 2100 + "X", "FM=lists/AR?A1", "MS=lists/AREA1\x01",
                               "MS=/nonexistent/AREA1", "DI=" + "f" * 300 + "/", "MS=lists/AREA1.BAD"[:-4],
                               "FM=lists/AREA1.NEW"[:-4], "MS=lists"]))
    search = ["files/a/", "files/b/", "files\\a\\"] + (["files/c/", "files/d/"] if slip(0.3) else [])
    for _ in range(rng.choice([0, 1, 2, 2, 3])):
        val = rng.choice(search)
        r = rng.random() / max(slips, 0.01)
        if r < 0.06:
            val = val.rstrip("/\\")
        elif r < 0.1:
            val += " "
        elif r < 0.14:
            val = "nodir/"
        elif r < 0.18:
            val = val.upper()
        key = "DI=" if rng.random() > 0.04 else rng.choice(["di=", "DIR="])
        cfg.append(key + val)
    if drv_used or rng.random() < 0.1:
        cfg.append("DI=" + rng.choice(["C:\\FILES\\", "c:/files/", "C:FILES\\", "D:\\FILES\\"]))
    if drv_line:
        drive_dir = os.path.join("@CASE@", "board", "drive")
        cfg.append(rng.choice(["DRV=C:" + drive_dir, "DRV=c:" + drive_dir, "DRV=C:" + drive_dir + "/",
                               "DRV=C:" + drive_dir, "DRV=C:", "DRV", "DRV=1:/x", "DRV=C:/nonexistent",
                               "DRV C:" + drive_dir, "drv=C:" + drive_dir]
                              if slip(0.4) else ["DRV=C:" + drive_dir]))
    r = rng.random()
    if slips == 0 and r >= 0.85:
        r = 0.5
    if r < 0.45:
        cfg.append(rng.choice(["APPEND", "APP", "APPEND  "]))
    elif r < 0.85:
        cfg.append(rng.choice(["OVERWRITE", "OVE", "OVERWRITE "]))
    elif r < 0.92:
        cfg.append(rng.choice(["append", "Overwrite", "APEND"]))
    elif r < 0.96:
        cfg += ["APPEND", "OVERWRITE"]
    r = rng.random()
    if r < 0.6:
        cfg.append(rng.choice(["LOG=veskorn.log", "LOG=veskorn.log", "LOG clean.log", "LOG=logs/x.log",
                               "LOG=", "LOGFILE=x", "log=veskorn.log", "LOG=veskorn.log ", "LOG",
                               "LOG=lists/AREA1.DIR", "LOG=../outside/VICTIM.TXT", "LOG=C:\\CLEAN.LOG",
                               "LOG=lists"]) if slip(0.5) else "LOG=veskorn.log")
    for word in ["SAFE", "QUIET", "HEADINGS", "RESTORE"]:
        if rng.random() < 0.2:
            cfg.append(rng.choice([word, word, word + "  ", word.lower(), word[:3], word[:-1]]))
    if rng.random() < 0.2:
        cfg.append(rng.choice(["LOSS=100", "LOSS=0", "LOSS=50", "LOSS=10", "LOSS=100 "]) if not slip(0.5) else rng.choice(["LOSS=101", "LOSS=abc",
                               "LOSS=", "LOSS= 50", "LOSS=50 ", "loss=100", "LOSS=-1", "LOSS=075"]))
    if rng.random() < 0.2:
        cfg.append(rng.choice(["", "RESCAN", "SFAE", "  MS=lists/AREA1", "BOGUS LINE"]))
    rng.shuffle(cfg) if rng.random() < 0.3 else None
    if rng.random() < 0.2 and me_nobody:
        log_owner = rng.choice(["nobody", "me"])
        f("board/veskorn.log", "  old record\r\n", rng.choice([0o600, 0o644]), log_owner)
    elif rng.random() < 0.1:
        f("board/veskorn.log", "  old record\r\n" + ("\x1a" if rng.random() < 0.3 else ""), 0o600)

    cfg_name = rng.choice(["VESKORN.CFG", "night.cfg"])
    cfg_mode = 0o600 if not slip(0.15) else rng.choice([0o644, 0o400, 0o666])
    f("board/" + cfg_name, join_lines(rng, cfg, allow_cr=True), cfg_mode, "nobody" if me_nobody and
      rng.random() < 0.05 else "me")
    if me_nobody and rng.random() < 0.04:
        ln("board/link.cfg", cfg_name, "nobody")
        cfg_name = "link.cfg"
    if rng.random() < 0.02:
        items.append({"t": "lock", "p": "board/" + cfg_name})

    r = rng.random()
    if r < 0.7:
        args = [cfg_name]
    elif r < 0.8:
        args = ["--dry-run", cfg_name]
    elif r < 0.85:
        args = ["-n", cfg_name]
    elif r < 0.87:
        args = ["--help"]
    elif r < 0.89:
        args = [rng.choice(["--bogus", "-x", "-nq", "--dry"]), cfg_name]
    elif r < 0.91:
        args = ["-V"]
    elif r < 0.93:
        args = ["--", cfg_name]
    elif r < 0.96:
        args = [] if cfg_name == "VESKORN.CFG" else ["NOSUCH.CFG"]
    elif r < 0.98:
        args = [cfg_name, "extra"]
    else:
        args = ["-n"]
    umask = rng.choice([0o022, 0o022, 0o077, 0o002, 0o000])
    layout = {"items": items, "args": args, "umask": umask}
    if rng.random() < 0.08:  # writes past this size fail (the file-size limit)
        layout["fsize"] = rng.choice([0, 1, 30, 100, 300, 1000, 3000])
    if rng.random() < 0.15:  # directories not touched in the last moments before the run
        layout["settle"] = True
    if rng.random() < 0.08:  # only this many descriptors
        layout["nofile"] = rng.randint(4, 14)
    return layout


# ---------------------------------------------------------------------------
# Materialising, running and recording
# ---------------------------------------------------------------------------

RUN_AS = None  # uid the binaries run as; None: the checker's own


def run_uid():
    return ME if RUN_AS is None else RUN_AS


def uid_of(owner):
    if RUN_AS is None:
        return NOBODY if owner == "nobody" else ME
    return 0 if owner == "nobody" else RUN_AS


def gid_of(owner):
    return 0 if uid_of(owner) == 0 else NOGROUP


def materialise(case_dir, layout):
    later = []
    for it in layout["items"]:
        p = os.path.join(case_dir, it["p"])
        os.makedirs(os.path.dirname(p), exist_ok=True)
        if os.path.lexists(p):
            continue
        t = it["t"]
        if t == "dir":
            os.mkdir(p)
        elif t == "file":
            with open(p, "wb") as fh:
                fh.write(it["data"].replace("@CASE@", case_dir).encode("latin-1"))
        elif t == "link":
            os.symlink(it["to"], p)
        elif t == "hard":
            src = os.path.join(case_dir, it["to"])
            if os.path.isfile(src):
                os.link(src, p)
            continue
        elif t == "fifo":
            os.mkfifo(p)
        elif t in ("acl", "hold", "lock"):
            continue
        later.append((p, it))
    for p, it in reversed(later):
        if it["t"] not in ("link", "hard") and "mode" in it:
            os.chmod(p, it["mode"])
        owner = it.get("own", "me")
        if ME == 0 and uid_of(owner) != ME:
            os.lchown(p, uid_of(owner), gid_of(owner))
    for it in layout["items"]:
        if it["t"] == "acl" and os.path.isdir(os.path.join(case_dir, it["p"])):
            subprocess.run(["setfacl", "-m", it["acl"], os.path.join(case_dir, it["p"])], check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


HIDDEN = re.compile(rb"\.veskorn-[A-Za-z0-9_-]{12}")
STAMP = re.compile(rb"\d\d:\d\d:\d\d \d\d-\d\d-\d{4}")
# a log record's stamp, also one cut short by a file-size limit
RECORD_STAMP = re.compile(rb"^([ !] )\d(\d(:(\d(\d(:(\d(\d( (\d(\d(-(\d(\d(-\d{0,4})?)?)?)?)?)?)?)?)?)?)?)?)?)?", re.M)


def norm(b, case_dir):
    b = b.replace(case_dir.encode(), b"@CASE@")
    b = HIDDEN.sub(b".veskorn-XXXXXXXXXXXX", b)
    b = STAMP.sub(b"HH:MM:SS MM-DD-YYYY", b)
    return RECORD_STAMP.sub(lambda m: m.group(1) + b"<time>", b)


def snapshot(case_dir):
    tree = {}
    for dirpath, dirnames, filenames in os.walk(case_dir):
        for n in dirnames + filenames:
            p = os.path.join(dirpath, n)
            rel = norm(os.path.relpath(p, case_dir).encode(), case_dir).decode("latin-1")
            st = os.lstat(p)
            who = "run" if st.st_uid == run_uid() else ("other" if st.st_uid == uid_of("nobody") else str(st.st_uid))
            grp = st.st_gid
            entry = [stat.S_IFMT(st.st_mode), oct(stat.S_IMODE(st.st_mode)), who, grp, st.st_nlink]
            if not stat.S_ISLNK(st.st_mode):
                for attr in ("system.posix_acl_access", "system.posix_acl_default"):
                    try:
                        entry.append(os.getxattr(p, attr, follow_symlinks=False).hex())
                    except OSError:
                        entry.append(None)
            if stat.S_ISREG(st.st_mode):
                try:
                    with open(p, "rb") as fh:
                        entry.append(norm(fh.read(), case_dir).decode("latin-1"))
                except OSError as e:
                    entry.append("unreadable: " + e.strerror)
            elif stat.S_ISLNK(st.st_mode):
                entry.append(os.readlink(p))
            if rel in tree:
                rel += " (twice)"
            tree[rel] = entry
    return tree


def remove_tree(case_dir):
    for dirpath, dirnames, _ in os.walk(case_dir):
        for n in dirnames:
            p = os.path.join(dirpath, n)
            if not os.path.islink(p):
                try:
                    os.chmod(p, 0o755)
                except OSError:
                    pass
    shutil.rmtree(case_dir, ignore_errors=True)


ENV = {"PATH": "/usr/bin:/bin", "TZ": "UTC", "LC_ALL": "C", "HOME": "/nonexistent"}


def run_one(binary, layout, case_dir):
    remove_tree(case_dir)
    os.mkdir(case_dir)
    os.chmod(case_dir, 0o755)
    materialise(case_dir, layout)
    board = os.path.join(case_dir, "board")
    if not os.path.lexists(board):
        os.mkdir(board)
    if layout.get("settle"):
        time.sleep(0.1)
    held = []
    for it in layout["items"]:
        if it["t"] in ("hold", "lock"):
            try:
                fd = os.open(os.path.join(case_dir, it["p"]), os.O_RDONLY | os.O_NONBLOCK)
            except OSError:
                continue
            held.append(fd)
            if it["t"] == "lock":
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except OSError:
                    pass

    def as_user():
        os.umask(layout.get("umask", 0o022))
        if "fsize" in layout:
            resource.setrlimit(resource.RLIMIT_FSIZE, (layout["fsize"], layout["fsize"]))
        if "nofile" in layout:
            resource.setrlimit(resource.RLIMIT_NOFILE, (layout["nofile"], layout["nofile"]))
        if RUN_AS is not None:
            os.setgroups([])
            os.setgid(NOGROUP)
            os.setuid(RUN_AS)

    try:
        proc = subprocess.run([binary] + layout["args"], cwd=board, env=ENV, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                              timeout=30, preexec_fn=as_user)
        rc, out, err = proc.returncode, proc.stdout, proc.stderr
    except subprocess.TimeoutExpired as e:
        rc, out, err = "timeout", e.stdout or b"", e.stderr or b""
    for fd in held:
        os.close(fd)
    out, err = (x.replace(binary.encode(), b"VESKORN") for x in (out, err))
    result = {"status": rc, "stdout": norm(out, case_dir).decode("latin-1"),
              "stderr": norm(err, case_dir).decode("latin-1"), "tree": snapshot(case_dir)}
    remove_tree(case_dir)
    return result


def compare(old, new, layout, case_dir):
    a = run_one(old, layout, case_dir)
    b = run_one(new, layout, case_dir)
    return (a == b), a, b


FIELDS = ["type", "mode", "owner", "group", "links", "access ACL", "default ACL", "bytes"]


def describe_entry_difference(x, y):
    if x is None or y is None:
        return f"old {short(x)} new {short(y)}"
    parts = []
    for i, name in enumerate(FIELDS):
        u = x[i] if i < len(x) else None
        v = y[i] if i < len(y) else None
        if u == v:
            continue
        if name == "bytes" and isinstance(u, str) and isinstance(v, str):
            diff = difflib.unified_diff(u.splitlines(keepends=True), v.splitlines(keepends=True), "old", "new", n=1)
            parts.append("bytes differ:\n      " + "\n      ".join(repr(l) for l in list(diff)[:20]))
        else:
            parts.append(f"{name} old {short(u)} new {short(v)}")
    return "; ".join(parts)


def short(v, limit=300):
    r = repr(v)
    return r if len(r) <= limit else r[:limit] + "..."


def differences(a, b):
    out = []
    for k in ("status", "stdout", "stderr"):
        if a[k] != b[k]:
            out.append(f"{k}: old {short(a[k], 600)} new {short(b[k], 600)}")
    for p in sorted(set(a["tree"]) | set(b["tree"])):
        x, y = a["tree"].get(p), b["tree"].get(p)
        if x != y:
            out.append(f"file {p}: " + describe_entry_difference(x, y))
    return out


# ---------------------------------------------------------------------------
# Reduction
# ---------------------------------------------------------------------------

def reduce_case(old, new, layout, case_dir):
    def differs(s):
        return not compare(old, new, s, case_dir)[0]

    layout = json.loads(json.dumps(layout))
    changed = True
    while changed:
        changed = False
        i = len(layout["items"]) - 1
        while i >= 0:
            trial = dict(layout, items=layout["items"][:i] + layout["items"][i + 1:])
            if differs(trial):
                layout = trial
                changed = True
            i -= 1
        for idx, it in enumerate(layout["items"]):
            if it["t"] != "file":
                continue
            lines = it["data"].splitlines(keepends=True)
            j = len(lines) - 1
            while j >= 0:
                data = "".join(lines[:j] + lines[j + 1:])
                trial_items = list(layout["items"])
                trial_items[idx] = dict(it, data=data)
                trial = dict(layout, items=trial_items)
                if differs(trial):
                    layout, it, lines = trial, trial_items[idx], lines[:j] + lines[j + 1:]
                    changed = True
                j -= 1
            if it.get("mode") not in (None, 0o644) and differs(
                    dict(layout, items=layout["items"][:idx] + [dict(it, mode=0o644)] + layout["items"][idx + 1:])):
                layout = dict(layout, items=layout["items"][:idx] + [dict(it, mode=0o644)] + layout["items"][idx + 1:])
                changed = True
    return layout


def show_case(layout):
    lines = ["  args: " + " ".join(layout["args"]) + f"   (umask {oct(layout.get('umask', 0o022))}, run in board/"
             + "".join(f", {k} limit {layout[k]}" for k in ("fsize", "nofile") if k in layout) + ")"]
    for it in layout["items"]:
        desc = f"  {it['t']:4} {it['p']}"
        if "mode" in it:
            desc += f" mode {oct(it['mode'])}"
        if it.get("own", "me") != "me":
            desc += f" owner {it['own']}"
        if "to" in it:
            desc += f" -> {it['to']}"
        if "data" in it:
            desc += " = " + short(it["data"].encode("latin-1"), 2000)
        lines.append(desc)
    return "\n".join(lines)


# ---------------------------------------------------------------------------

def worker(job):
    global RUN_AS
    old, new, seed, root_mode, work, run_as, no_fd_limit = job
    RUN_AS = run_as
    case_dir = os.path.join(work, f"case-{seed}")
    layout = make_board(seed, root_mode)
    if no_fd_limit:
        layout.pop("nofile", None)
    same, a, b = compare(old, new, layout, case_dir)
    return seed, same, (None if same else differences(a, b)), a["status"]


def main():
    ap = argparse.ArgumentParser(description="Compare two veskorn binaries on random boards.")
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--cases", type=int, default=200)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--root", action="store_true")
    ap.add_argument("--as-nobody", action="store_true")
    ap.add_argument("-j", type=int, default=2)
    ap.add_argument("--case", type=int)
    ap.add_argument("--no-reduce", action="store_true")
    ap.add_argument("--no-fd-limit", action="store_true", help="never run under a descriptor limit")
    ap.add_argument("--max-reports", type=int, default=5)
    opts = ap.parse_args()
    old, new = os.path.abspath(opts.old), os.path.abspath(opts.new)
    if opts.root and (ME != 0 or NOBODY is None):
        print("--root needs a run as root and the user nobody; going on without", file=sys.stderr)
        opts.root = False
    if opts.as_nobody and (ME != 0 or NOBODY is None):
        sys.exit("--as-nobody needs a run as root and the user nobody")
    work = tempfile.mkdtemp(prefix="veskorn-compare-")
    os.chmod(work, 0o755)
    seeds = [opts.case] if opts.case is not None else range(opts.seed, opts.seed + opts.cases)
    global RUN_AS
    RUN_AS = NOBODY if opts.as_nobody else None
    plant = opts.root or opts.as_nobody
    jobs = [(old, new, s, plant, work, RUN_AS, opts.no_fd_limit) for s in seeds]
    failed = []
    statuses = {}
    with multiprocessing.Pool(max(1, min(opts.j, 4))) as pool:
        for seed, same, diff, status in pool.imap_unordered(worker, jobs, chunksize=4):
            statuses[status] = statuses.get(status, 0) + 1
            if not same:
                failed.append((seed, diff))
    mode = ' with --root' if opts.root else ' as nobody' if opts.as_nobody else ''
    print(f"{len(jobs)} cases{mode}, {len(failed)} differed; "
          f"exit statuses of the old binary: {dict(sorted(statuses.items(), key=str))}")
    for seed, diff in sorted(failed)[: opts.max_reports]:
        print(f"\n== case seed {seed}: " + "\n   ".join(diff[:6]))
        layout = make_board(seed, plant)
        if opts.no_fd_limit:
            layout.pop("nofile", None)
        case_dir = os.path.join(work, f"reduce-{seed}")
        if opts.case is not None:
            print("board:\n" + show_case(layout))
        if not opts.no_reduce:
            small = reduce_case(old, new, layout, case_dir)
            same, a, b = compare(old, new, small, case_dir)
            print("minimal board:\n" + show_case(small))
            print("differences:\n   " + "\n   ".join(differences(a, b)))
            print(f"old: status {a['status']} stdout {a['stdout']!r} stderr {a['stderr']!r}")
            print(f"new: status {b['status']} stdout {b['stdout']!r} stderr {b['stderr']!r}")
    if failed:
        kinds = {}
        for seed, diff in sorted(failed):
            kinds.setdefault(re.sub(r"\d+", "N", diff[0])[:160], []).append(seed)
        print("\nkinds of difference (first difference, numbers as N):")
        for kind, seeds_of in sorted(kinds.items(), key=lambda kv: -len(kv[1])):
            print(f"  {len(seeds_of):5} x {kind}\n          seeds {' '.join(map(str, seeds_of[:12]))}")
    remove_tree(work)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
