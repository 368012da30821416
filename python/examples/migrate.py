"""Migrates an archive of KEVO pages to PNG with kevo.migrate, each page read back and checked.

    python3 migrate.py SOURCE TARGET [--scheduler tcp://HOST:PORT | --workers N]

SOURCE is walked; every page keeps its path below TARGET. Without --scheduler the pages run on
a local dask cluster of N processes (default: one a core). Prints one line per page that failed and a summary;
run.jsonl in TARGET gets the report, a JSON object a page.
"""

import argparse
import os
import sys

from kevo.migrate import migrate


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source")
    parser.add_argument("target")
    parser.add_argument("--scheduler", help="a running dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, help="the processes of the local cluster")
    arguments = parser.parse_args()
    os.makedirs(arguments.target, exist_ok=True)
    results = migrate([arguments.source], arguments.target, to="png", scheduler=arguments.scheduler,
                      workers=arguments.workers, verify=True,
                      report=os.path.join(arguments.target, "run.jsonl"))
    failed = [line for line in results if line["status"] == "failed"]
    for line in failed:
        print(f"{line['input']}: {line['message']}", file=sys.stderr)
    pixels = sum(line["width"] * line["height"] for line in results if line["status"] == "ok")
    print(f"{len(results) - len(failed)} of {len(results)} pages migrated, {pixels / 1e6:.1f} Mpixel")
    return 1 if failed else 0


if __name__ == "__main__":  # the local cluster's processes import this file again
    sys.exit(main())
