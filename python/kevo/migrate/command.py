"""The command line kevo-migrate (python3 -m kevo.migrate)."""

import argparse
import sys

from .errors import RunError, UsageError
from .plan import FORMATS
from .report import PROG, write
from .run import migrate, missing_cluster


def _parser():
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Migrate trees of bi-level pages between KEVO and PNG, TIFF, PBM or PDF (with OCR) on a "
                    "dask.distributed cluster, each page as the kevo tool converts it.",
        epilog="Exit status: 0 every page migrated or skipped, 1 a page failed, 2 a wrong command line.",
    )
    parser.add_argument("sources", nargs="+", metavar="SOURCE", help="files and folders (walked) to migrate")
    parser.add_argument("-d", "--directory", required=True, metavar="TARGET",
                        help="the folder for the outputs, each at its source's path below it")
    parser.add_argument("--to", choices=sorted(FORMATS), default="png",
                        help="the format to write (default png): png, tiff and pbm from KEVO pages as kevo decode -r, "
                             "pdf (one PDF a page) as kevo decode -f pdf -r, kevo from PBM, PGM, PAM, PNG and TIFF "
                             "pages as kevo encode -r")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="run on this dask scheduler (tcp://HOST:PORT)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="without --scheduler: the processes of the local cluster (default: the cores)")
    parser.add_argument("--memory-limit", metavar="SIZE",
                        help="without --scheduler: each local worker's memory limit, such as 2GB (default: dask's)")
    parser.add_argument("--report", metavar="FILE", help="write one JSON object a line per page to FILE ('-': standard output)")
    parser.add_argument("--skip-existing", action="store_true", help="leave outputs that exist alone (counted as skipped)")
    parser.add_argument("--verify", action="store_true",
                        help="read every output back: one that is not what was written fails, and is removed")
    parser.add_argument("--salvage", action="store_true",
                        help="(png, tiff, pbm) of a truncated or damaged page, write the rows that decoded, as kevo decode")
    parser.add_argument("--ocr", metavar="LANG[+LANG]",
                        help="(--to pdf) recognise each page's words (tesseract's languages, e.g. eng) and lay them "
                             "as invisible text under its image; the report gives ocrWords and ocrConfidence")
    parser.add_argument("--text", metavar="FORMAT",
                        help="(--to pdf, with --ocr) write the words beside each PDF too: txt, hocr or alto "
                             "(NAME.txt, .hocr, .alto.xml)")
    parser.add_argument("--title", metavar="TEXT",
                        help="(--to pdf) the title of every PDF, as kevo decode -f pdf --title")
    parser.add_argument("--page", type=int, metavar="N", help="(--to kevo) take page N (1 = first) of a multi-page TIFF")
    parser.add_argument("--all-pages", action="store_true",
                        help="(--to kevo) write every page of a multi-page TIFF, as NAME-1.kevo ... (NAME-01 ... from 10 pages)")
    parser.add_argument("--threshold", type=int, metavar="N",
                        help="(--to kevo) make grey or colour inputs bi-level: brightness below N (0-256) is black")
    parser.add_argument("--default-dpi", metavar="N|NxM",
                        help="(--to kevo) the resolution to record where the input records none (default 300, warned)")
    parser.add_argument("--xres", type=int, metavar="DPI", help="(--to kevo) the horizontal resolution to record")
    parser.add_argument("--yres", type=int, metavar="DPI", help="(--to kevo) the vertical resolution to record")
    parser.add_argument("--orientation", type=int, metavar="N",
                        help="(--to kevo) the orientation to record, 0 or 2 (default: the input's)")
    parser.add_argument("--batch", type=int, metavar="N", help="pages a task (default: up to 16, fewer towards the end)")
    parser.add_argument("--no-sync", action="store_true", help="do not wait for each output to reach the disk")
    parser.add_argument("-q", "--quiet", action="store_true", help="no warnings, progress bar or summary")
    return parser


def main(argv=None):
    """The command line; returns the exit status."""
    arguments = _parser().parse_args(argv)
    log = sys.stderr
    missing = missing_cluster()
    if missing is not None:  # before anything is read or written
        log.write(f"{PROG}: {missing}\n")
        return 2
    try:
        results = migrate(
            arguments.sources, arguments.directory, to=arguments.to, scheduler=arguments.scheduler,
            workers=arguments.workers, memory_limit=arguments.memory_limit, report=arguments.report,
            skip_existing=arguments.skip_existing, verify=arguments.verify, page=arguments.page,
            all_pages=arguments.all_pages, threshold=arguments.threshold, xres=arguments.xres, yres=arguments.yres,
            default_dpi=arguments.default_dpi, orientation=arguments.orientation, salvage=arguments.salvage,
            ocr=arguments.ocr, text=arguments.text, title=arguments.title,
            sync=not arguments.no_sync,
            batch=arguments.batch, log=log, quiet=arguments.quiet, progress=log.isatty(),
        )
    except UsageError as failure:
        write(log, f"{PROG}: {failure}\nTry '{PROG} --help' for more information.\n")
        return 2
    except RunError as failure:
        write(log, f"{PROG}: {failure}\n")
        return 1
    except KeyboardInterrupt:
        log.write(f"\n{PROG}: interrupted\n")
        return 130
    return 1 if any(line["status"] == "failed" for line in results) else 0
