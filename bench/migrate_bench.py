#!/usr/bin/python3
"""kevo.migrate beside kevo decode: KEVO pages to PNG, pages per second at the same parallelism.

    bench/migrate_bench.py [--corpus DIR] [--kevo build/release/tools/kevo] [--pages N]
                           [--counts 1,2,4,8] [--rounds N] [--png-levels 6,5,4] [--batch N]

Run it with the python that has kevo installed (scripts/test leaves one in build/python-venv).
It makes a tree of --pages pages (default 612: copies of the corpus's .kevo files, 17 a folder)
in a temporary folder and then:

  stages   where a page's time goes in one process, per page on the corpus: the decode, the
           PNG as kevo.migrate writes it (zlib at levels 6, 5, 4, 1), the same rows through
           Pillow (mode "1", which filters every row, and mode "P" of 1 bit, which does not),
           Pillow's copy of the packed rows alone, and the digest
  runs     for every count N of --counts: `kevo decode -q -j N -f png -r -d OUT TREE` and
           `python3 -m kevo.migrate -q --workers N -d OUT TREE` (its local cluster started and
           stopped within the time), --rounds rounds, each round running every command once
           so that they share the machine's ups and downs; the best time of each, in pages/s,
           and the ratio of the migration's time to the tool's.
"""

import argparse
import hashlib
import io
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image

import kevo
from kevo import migrate as migration

ROOT = Path(__file__).resolve().parents[1]


def make_tree(folder, files, pages):
    per_folder = len(files)
    for i in range(pages):
        box = folder / f"box{i // per_folder:03d}"
        box.mkdir(parents=True, exist_ok=True)
        source = files[i % per_folder]
        shutil.copyfile(source, box / source.name)


def per_page_ms(rounds, jobs):
    """The best time of `rounds` over all jobs, in milliseconds a job."""
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for job in jobs:
            job()
        best = min(best, time.perf_counter() - start)
    return best * 1e3 / len(jobs)


def stages(files, rounds):
    pages = [path.read_bytes() for path in files]
    decoded = [(kevo.decode(data, packed=True), kevo.probe(data)) for data in pages]

    def ours(level):
        return [lambda r=r, i=i: migration._png_pieces(r, True, i["width"], i["height"], i["dpi"], level)
                for r, i in decoded]

    def pillow(mode):
        def save(rows, info):
            size = (info["width"], info["height"])
            if mode == "1":
                image = Image.frombytes("1", size, rows.tobytes(), "raw", "1;I")
                image.save(io.BytesIO(), format="PNG", dpi=info["dpi"])
            else:
                image = Image.frombytes("P", size, rows.tobytes(), "raw", "P;1")
                image.putpalette([255, 255, 255, 0, 0, 0])
                image.save(io.BytesIO(), format="PNG", dpi=info["dpi"], bits=1)
        return [lambda r=r, i=i: save(r, i) for r, i in decoded]

    size = {}
    for level in (6, 5, 4, 1):
        size[level] = sum(sum(memoryview(p).nbytes for p in migration._png_pieces(r, True, i["width"], i["height"],
                                                                                    i["dpi"], level))
                          for r, i in decoded)
    print(f"where a page's time goes, one process, best of {rounds} rounds over the {len(pages)} corpus pages:")
    rows = [
        ("kevo.decode(packed=True)", [lambda d=d: kevo.decode(d, packed=True) for d in pages], None),
        *[(f"PNG as kevo.migrate writes it, zlib level {level}", ours(level), size[level]) for level in (6, 5, 4, 1)],
        ('Pillow PNG, mode "1" (rows filtered)', pillow("1"), None),
        ('Pillow PNG, mode "P", 1 bit (no filter)', pillow("P"), None),
        ("Pillow's copy: Image.frombytes of the rows",
         [lambda r=r, i=i: Image.frombytes("1", (i["width"], i["height"]), r.tobytes(), "raw", "1;I")
          for r, i in decoded], None),
        ("SHA-256 of the input", [lambda d=d: hashlib.sha256(d).digest() for d in pages], None),
    ]
    for label, jobs, total in rows:
        note = f"  {total} bytes of PNG" if total else ""
        print(f"  {label:<46} {per_page_ms(rounds, jobs):7.2f} ms a page{note}")


def runs(tree, pages, kevo_tool, counts, rounds, levels, batch):
    commands = {}
    for count in counts:
        commands[("kevo", count, None)] = [kevo_tool, "decode", "-q", "-j", str(count), "-f", "png", "-r", "-d"]
        for level in levels:
            command = [sys.executable, "-m", "kevo.migrate", "-q", "--workers", str(count), "--png-level", str(level)]
            if batch:
                command += ["--batch", str(batch)]
            commands[("migrate", count, level)] = command + ["-d"]
    best = {key: float("inf") for key in commands}
    for _ in range(rounds):
        for key, command in commands.items():
            out = tree.parent / "out"
            shutil.rmtree(out, ignore_errors=True)
            start = time.perf_counter()
            subprocess.run(command + [str(out), str(tree)], check=True)
            best[key] = min(best[key], time.perf_counter() - start)
    print(f"\n{pages} pages to PNG, pages/s (best of {rounds} rounds; ratio = the migration's time / the tool's):")
    header = f"  {'processes':>9} {'kevo -j N':>10}" + "".join(f" {'migrate L' + str(lv):>12} {'ratio':>6}" for lv in levels)
    print(header)
    for count in counts:
        tool = best[("kevo", count, None)]
        line = f"  {count:>9} {pages / tool:10.1f}"
        for level in levels:
            mine = best[("migrate", count, level)]
            line += f" {pages / mine:12.1f} {mine / tool:6.2f}"
        print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", type=Path, default=ROOT.parent / "shared" / "corpus" / "kevo")
    parser.add_argument("--kevo", default=str(ROOT / "build" / "release" / "tools" / "kevo"))
    parser.add_argument("--pages", type=int, default=612)
    parser.add_argument("--counts", default="1,2,4,8")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--png-levels", default="6,5,4")
    parser.add_argument("--batch", type=int)
    parser.add_argument("--no-stages", action="store_true")
    arguments = parser.parse_args()

    files = sorted(arguments.corpus.glob("*.kevo"))
    if not files:
        sys.exit(f"migrate_bench: no .kevo files in {arguments.corpus}")
    if not Path(arguments.kevo).is_file():
        sys.exit(f"migrate_bench: no kevo tool at {arguments.kevo} (cmake --build build/release)")
    if not arguments.no_stages:
        stages(files, max(arguments.rounds, 3))
    with tempfile.TemporaryDirectory(prefix="kevo-migrate-bench.") as folder:
        tree = Path(folder) / "tree"
        make_tree(tree, files, arguments.pages)
        runs(tree, arguments.pages, arguments.kevo, [int(c) for c in arguments.counts.split(",")], arguments.rounds,
             [int(level) for level in arguments.png_levels.split(",")], arguments.batch)


if __name__ == "__main__":
    main()
