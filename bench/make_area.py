#!/usr/bin/env python3
"""Makes a synthetic file area for timing veskorn.

The area is laid out as

    OUT/files/CD1 .. CDk      the search paths (or --files-root): D empty
                              files spread over k directories, a fraction
                              stored in another letter case than the lists
                              write them
    OUT/area/VESKORN.CFG      QUIET, APPEND, a LOG, MS=, FM= and DI= lines
    OUT/area/lists/*.DIR      N file lines over several master and FMS lists,
                              CR LF line ends, typical descriptions and
                              continuation lines; a fraction of the file lines
                              name files that exist nowhere

The search paths are only read by a run, so a timing script copies just
OUT/area for each run and lets every copy share OUT/files. The same options
give the same area, byte for byte.
"""

import argparse
import json
import os
import random
import shutil
import sys

EXTENSIONS = ["ZIP", "ARJ", "LZH", "EXE", "TXT", "GIF", "ZOO", "PAK"]
WORDS = (
    "utility shareware freeware update patch driver game adventure arcade "
    "editor text viewer graphics sound player modem terminal fossil door "
    "bbs offline reader mail packer archive compression virus scanner "
    "disk cache memory manager printer font tutorial source code pascal "
    "basic assembler library windows desktop menu shell batch tools "
    "registered version demo level pack collection image catalog index"
).split()


def stored_name(i):
    """The name of file i as the lists write it: 8.3, upper case."""
    return "F%07d.%s" % (i, EXTENSIONS[i % len(EXTENSIONS)])


def missing_name(i):
    return "M%07d.%s" % (i, EXTENSIONS[i % len(EXTENSIONS)])


def description(rng, width):
    words = []
    length = 0
    while length < width:
        w = rng.choice(WORDS)
        words.append(w)
        length += len(w) + 1
    text = " ".join(words)
    return text[0].upper() + text[1:width]


def file_line(rng, name):
    size = rng.randint(1_000, 2_000_000)
    month, day, year = rng.randint(1, 12), rng.randint(1, 28), rng.randint(88, 95)
    return "%-12s %8d  %02d-%02d-%02d  %s" % (name, size, month, day, year, description(rng, rng.randint(24, 46)))


def continuation_line(rng):
    return " " * 31 + "| " + description(rng, rng.randint(20, 45))


def continuation_count(rng):
    r = rng.random()
    if r < 0.60:
        return 0
    if r < 0.85:
        return 1
    if r < 0.95:
        return 2
    return 3


def make_files(root, files, dirs, other_case):
    """The search directories; kept when an earlier call made the same ones."""
    stamp_path = os.path.join(root, ".made")
    stamp = {"files": files, "dirs": dirs, "other_case": other_case}
    try:
        with open(stamp_path) as f:
            if json.load(f) == stamp:
                return root
    except (OSError, ValueError):
        pass
    if os.path.exists(stamp_path):
        shutil.rmtree(root)  # made here before, with other options
    elif os.path.exists(root) and os.listdir(root):
        sys.exit("make_area.py: %s holds files that this script did not make" % root)
    for d in range(dirs):
        os.makedirs(os.path.join(root, "CD%d" % (d + 1)))
    # Every other file (by the fraction asked) is stored in lower case.
    lower_every = 0 if other_case <= 0 else max(1, round(1 / other_case))
    for i in range(files):
        name = stored_name(i)
        if lower_every and i % lower_every == 0:
            name = name.lower()
        path = os.path.join(root, "CD%d" % (i % dirs + 1), name)
        os.close(os.open(path, os.O_WRONLY | os.O_CREAT, 0o644))
    with open(stamp_path, "w") as f:
        json.dump(stamp, f)
    return root


def make_lists(area, lines, files, masters, fms, missing, rng):
    """Writes the lists; returns their base paths (master ones, FMS ones)."""
    lists_dir = os.path.join(area, "lists")
    os.makedirs(lists_dir)
    bases = ["lists/AREA%d" % (i + 1) for i in range(masters)] + ["lists/FMS%d" % (i + 1) for i in range(fms)]
    total = len(bases)
    # Which file lines name a missing file, and which file each other one names:
    # every file is named once before any is named again, in shuffled order.
    order = list(range(files))
    rng.shuffle(order)
    next_present = 0
    next_missing = 0
    per_list = [lines // total + (1 if i < lines % total else 0) for i in range(total)]
    for li, base in enumerate(bases):
        is_master = li < masters
        out = []
        for _ in range(per_list[li]):
            if rng.random() < missing or files == 0:
                name = missing_name(next_missing)
                next_missing += 1
            else:
                name = stored_name(order[next_present % files])
                next_present += 1
            extra = [continuation_line(rng) for _ in range(continuation_count(rng))]
            # A master list ties the continuation lines read before a file
            # line to it; an FMS list the ones after it.
            if is_master:
                out.extend(extra)
                out.append(file_line(rng, name))
            else:
                out.append(file_line(rng, name))
                out.extend(extra)
        with open(os.path.join(area, base + ".DIR"), "wb") as f:
            f.write(("\r\n".join(out) + ("\r\n" if out else "")).encode("ascii"))
    return bases[:masters], bases[masters:]


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out", required=True, help="directory to make (OUT/area is made anew)")
    p.add_argument("--files-root", default=None,
                   help="where the search directories go (default OUT/files); areas of the same "
                        "--files, --dirs and --other-case may share one")
    p.add_argument("--lines", type=int, default=200_000, help="file lines over all lists")
    p.add_argument("--files", type=int, default=None, help="files in the search paths (default lines/2)")
    p.add_argument("--dirs", type=int, default=4, help="search directories")
    p.add_argument("--masters", type=int, default=3, help="master lists")
    p.add_argument("--fms", type=int, default=2, help="FMS lists")
    p.add_argument("--missing", type=float, default=0.10, help="fraction of file lines whose file is missing")
    p.add_argument("--other-case", type=float, default=0.5, help="fraction of files stored in lower case")
    p.add_argument("--random-state", type=int, default=1995, help="makes the same area again")
    a = p.parse_args()
    if a.files is None:
        a.files = a.lines // 2
    if a.masters + a.fms < 1 or a.dirs < 1 or a.dirs > 30 or a.masters > 30 or a.fms > 30:
        sys.exit("make_area.py: 1 to 30 lists of each kind and 1 to 30 search directories")

    out = os.path.abspath(a.out)
    os.makedirs(out, exist_ok=True)
    area = os.path.join(out, "area")
    made = os.path.join(out, "area.json")
    try:
        with open(made) as f:
            if json.load(f) == vars(a) and os.path.isdir(area):
                return  # made before with the same options; runs only ever change copies
    except (OSError, ValueError):
        pass
    files_root = make_files(os.path.abspath(a.files_root or os.path.join(out, "files")), a.files, a.dirs,
                            a.other_case)
    if os.path.exists(made):
        os.remove(made)
    if os.path.exists(area):
        shutil.rmtree(area)
    os.makedirs(area)
    rng = random.Random(a.random_state)
    master_bases, fms_bases = make_lists(area, a.lines, a.files, a.masters, a.fms, a.missing, rng)

    cfg = ["' synthetic area: %d file lines, %d files in %d directories" % (a.lines, a.files, a.dirs)]
    cfg += ["MS=" + b for b in master_bases]
    cfg += ["FM=" + b for b in fms_bases]
    cfg += ["DI=%s/CD%d/" % (files_root, d + 1) for d in range(a.dirs)]
    cfg += ["APPEND", "QUIET", "LOG=VESKORN.LOG"]
    with open(os.path.join(area, "VESKORN.CFG"), "wb") as f:
        f.write(("\r\n".join(cfg) + "\r\n").encode())
    with open(made, "w") as f:
        json.dump(vars(a), f)


if __name__ == "__main__":
    main()
