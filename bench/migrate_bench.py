#!/usr/bin/python3
"""kevo.migrate beside kevo decode: KEVO pages to PNG, pages per second at the same parallelism.

    bench/migrate_bench.py [--corpus DIR] [--kevo build/release/tools/kevo] [--pages N]
                           [--counts 1,2,4,8] [--rounds N] [--batch N]

Run it with the python that has kevo installed (scripts/test leaves one in build/python-venv).
It makes a tree of --pages pages (default 2000: copies of the corpus's .kevo files, one folder a
copy) in a temporary folder and then:

  stages   where a page's time goes in one process, per page on the corpus: kevo.convert to
           PNG (the work of a task, the tool's engine), kevo.decode alone, the digest
  runs     for every count N of --counts: `kevo decode -q -j N -f png -r -d OUT TREE` and
           `python3 -m kevo.migrate -q --workers N -d OUT TREE` (its local cluster started and
           stopped within the time), --rounds rounds, each round running every command once
           so that they share the machine's ups and downs; the best time of each, in pages/s,
           and the ratio of the migration's pages per second to the tool's.
"""

import argparse
import hashlib
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import kevo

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
    with tempfile.TemporaryDirectory(prefix="kevo-migrate-bench.") as folder:
        out = Path(folder) / "page.png"
        rows = [
            ("kevo.convert to PNG (a task's work)", [lambda f=f: kevo.convert(f, out, sync=False) for f in files]),
            ("kevo.decode(packed=True)", [lambda d=d: kevo.decode(d, packed=True) for d in pages]),
            ("SHA-256 of the input", [lambda d=d: hashlib.sha256(d).digest() for d in pages]),
        ]
        print(f"where a page's time goes, one process, best of {rounds} rounds over the {len(pages)} corpus pages:")
        for label, jobs in rows:
            print(f"  {label:<40} {per_page_ms(rounds, jobs):7.2f} ms a page")


def runs(tree, pages, kevo_tool, counts, rounds, batch):
    commands = {}
    for count in counts:
        commands[("kevo", count)] = [kevo_tool, "decode", "-q", "-j", str(count), "-f", "png", "-r", "-d"]
        command = [sys.executable, "-m", "kevo.migrate", "-q", "--workers", str(count)]
        commands[("migrate", count)] = command + (["--batch", str(batch)] if batch else []) + ["-d"]
    best = {key: float("inf") for key in commands}
    for _ in range(rounds):
        for key, command in commands.items():
            out = tree.parent / "out"
            shutil.rmtree(out, ignore_errors=True)
            start = time.perf_counter()
            subprocess.run(command + [str(out), str(tree)], check=True)
            best[key] = min(best[key], time.perf_counter() - start)
    print(f"\n{pages} pages to PNG, pages/s (best of {rounds} rounds; ratio = the migration's pages/s over the tool's):")
    print(f"  {'processes':>9} {'kevo -j N':>10} {'kevo-migrate':>13} {'ratio':>6}")
    for count in counts:
        tool, mine = best[("kevo", count)], best[("migrate", count)]
        print(f"  {count:>9} {pages / tool:10.1f} {pages / mine:13.1f} {tool / mine:6.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", type=Path, default=ROOT.parent / "shared" / "corpus" / "kevo")
    parser.add_argument("--kevo", default=str(ROOT / "build" / "release" / "tools" / "kevo"))
    parser.add_argument("--pages", type=int, default=2000)
    parser.add_argument("--counts", default="1,2,4,8")
    parser.add_argument("--rounds", type=int, default=3)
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
             arguments.batch)


if __name__ == "__main__":
    main()
