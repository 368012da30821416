#!/usr/bin/python3
"""Batches of the kevo tool: `kevo encode -d` and `kevo decode -d` on -j 1 beside -j N.

    bench/batch_bench.py [--kevo build/release/tools/kevo] [--corpus DIR] [--pages N]
                         [--jobs 1,4] [--rounds N] [--no-sync]

It copies the corpus's PBM pages over and over into --pages files (default 200) in a temporary
folder (TMPDIR; the disk matters, since every output is synced unless --no-sync), encodes them
once to have the KEVO files, and then runs, in each of --rounds rounds (default 5), every
command once: `kevo encode -q -j N -d OUT PBM...` and `kevo decode -q -j N -d OUT KEVO...` for
every N of --jobs. Within a round the commands share the machine's load, so it prints each
round's speed-up of every N over the first count (its time over N's), then the median and the
range of those ratios over the rounds, beside the median times.
"""

import argparse
import shutil
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kevo", default=str(ROOT / "build" / "release" / "tools" / "kevo"))
    parser.add_argument("--corpus", type=Path, default=ROOT.parent / "shared" / "corpus")
    parser.add_argument("--pages", type=int, default=200)
    parser.add_argument("--jobs", default="1,4")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--no-sync", action="store_true")
    arguments = parser.parse_args()

    sources = sorted(arguments.corpus.glob("*.pbm"))
    if not sources:
        raise SystemExit(f"batch_bench: no .pbm files in {arguments.corpus}")
    counts = [int(count) for count in arguments.jobs.split(",")]
    sync = ["--no-sync"] if arguments.no_sync else []
    with tempfile.TemporaryDirectory(prefix="kevo-batch-bench.") as folder:
        folder = Path(folder)
        pbm, kevo, out = folder / "pbm", folder / "kevo", folder / "out"
        pbm.mkdir()
        pages = []
        for i in range(arguments.pages):
            page = pbm / f"{i:04d}-{sources[i % len(sources)].name}"
            shutil.copyfile(sources[i % len(sources)], page)
            pages.append(str(page))
        subprocess.run([arguments.kevo, "encode", "-q", "--no-sync", "-d", str(kevo)] + pages, check=True)
        files = sorted(str(path) for path in kevo.glob("*.kevo"))
        megabytes = sum(Path(page).stat().st_size for page in pages) / 1e6
        print(f"{len(pages)} pages ({megabytes:.0f} MB of PBM), {arguments.rounds} rounds,"
              f" outputs {'not ' if sync else ''}synced")

        times = {(verb, n): [] for verb in ("encode", "decode") for n in counts}
        for round_number in range(1, arguments.rounds + 1):
            line = []
            for verb, inputs in (("encode", pages), ("decode", files)):
                for n in counts:
                    shutil.rmtree(out, ignore_errors=True)
                    command = [arguments.kevo, verb, "-q", "-j", str(n)] + sync + ["-d", str(out)] + inputs
                    if verb == "decode":
                        command[2:2] = ["-f", "pbm"]
                    times[(verb, n)].append(timed(command))
                base = times[(verb, counts[0])][-1]
                line.append(f"{verb} " + ", ".join(f"-j {n} {base / times[(verb, n)][-1]:.2f}x" for n in counts[1:]))
            print(f"round {round_number}: " + "; ".join(line))

        for verb in ("encode", "decode"):
            base = times[(verb, counts[0])]
            for n in counts[1:]:
                ratios = [b / t for b, t in zip(base, times[(verb, n)])]
                print(f"{verb}: -j {counts[0]} {statistics.median(base):.2f} s, -j {n} "
                      f"{statistics.median(times[(verb, n)]):.2f} s (medians); speed-up median "
                      f"{statistics.median(ratios):.2f}x, rounds {min(ratios):.2f}x to {max(ratios):.2f}x")


if __name__ == "__main__":
    main()
