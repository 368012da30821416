"""Running a migration on a dask cluster, on the client: the batches of pages sent to the
workers, their results as they come, what a lost task or a lost scheduler leaves, migrate()."""

import importlib
import json
import logging
import os
import secrets
import sys
import time
import warnings

import kevo

from .errors import RunError, UsageError
from .plan import FORMATS, check_target, plan, refuse_report_over_pages
from .lost import from_disk, identity, wait_for_writes
from .report import PROG, Progress, failure_words, for_terminal, report_line, summary, write
from .task import blank_facts, remove_temporaries, run_batch


def _worded(failure):
    if isinstance(failure, OSError) and failure.strerror:
        return failure.strerror
    return str(failure) or type(failure).__name__


def _lost_batch(failure):
    """The facts of a page whose task ended with ``failure`` (None: the scheduler was lost)
    instead of results."""
    if failure is None:
        return blank_facts("not migrated: the connection to the scheduler was lost (run again with --skip-existing)")
    if type(failure).__name__ == "KilledWorker":
        return blank_facts("every worker that ran this page died (too large for the workers' memory? see their logs)")
    return blank_facts(f"the task failed: {_worded(failure)}")


def missing_cluster():
    """Why no migration can run here when dask.distributed cannot be imported, else None."""
    try:
        importlib.import_module("distributed")
    except ImportError:
        return ("needs python3-distributed (dask.distributed), which is not installed; "
                "install it with: apt install python3-distributed")
    return None


def _connect(scheduler, workers, memory_limit):
    """A dask client and the cluster it started (None for a scheduler given)."""
    from distributed import Client, LocalCluster

    if scheduler is not None and not isinstance(scheduler, str):
        return scheduler, None, False  # a Client of the caller's
    if scheduler:
        try:
            # Waits distributed.comm.timeouts.connect (30 s unless configured) for the scheduler,
            # at the start and again when the connection is lost.
            return Client(scheduler), None, True
        except Exception as failure:  # noqa: BLE001 - a bad address or an unreachable host alike
            raise RunError(f"cannot reach the scheduler at {scheduler}: {failure}") from None
    # A run cut short leaves the scratch folders of its workers, which the next one clears; said
    # at the INFO level in this process, where the local cluster's nannies run.
    logging.getLogger("distributed.diskutils").setLevel(logging.ERROR)
    with warnings.catch_warnings():
        # Without a dashboard the scheduler still serves its health checks, on another port
        # when 8787 is taken, which is no news for a command's user.
        warnings.filterwarnings("ignore", message="Port .* is already in use", category=UserWarning)
        cluster = LocalCluster(
            n_workers=workers or len(os.sched_getaffinity(0)) or 1, threads_per_worker=1, processes=True,
            host="127.0.0.1", dashboard_address=None, silence_logs=logging.ERROR, memory_limit=memory_limit or "auto",
        )
    return Client(cluster), cluster, True


def _worker_threads(client):
    try:
        return sum(client.nthreads().values())
    except Exception:  # noqa: BLE001 - a count for sizing only
        return 0


def _run(client, jobs, settings, batch, on_result):
    """Runs the jobs and calls ``on_result(job, facts)`` for every page as it finishes; returns
    how many pages were left undone because the scheduler was lost (their facts say so and
    carry "unsaid", for one message about them all). The pages go in batches of ``batch`` a
    task, or, when it is None, of up to 16 pages but no more than a quarter of what is left for
    each worker thread, so that the last tasks are short and no worker idles while another
    finishes a long one. At most a few tasks a worker thread wait at a time. A batch whose task
    failed as a whole (its workers died) runs again a page a task, so that only the page at
    fault fails; the pages of a batch that its worker cut short run again too. A page whose
    task gave no result is reported as the disk has it (see lost.py)."""
    from distributed import as_completed

    run = secrets.token_hex(4)
    waiting = list(reversed(jobs))  # taken from the end, in order
    retried = []  # single pages of failed batches
    tasks = as_completed()
    running = {}
    counted = [time.monotonic(), max(_worker_threads(client), 1)]
    serial = 0

    def submit():
        nonlocal serial
        if time.monotonic() - counted[0] > 2:
            counted[:] = [time.monotonic(), max(_worker_threads(client), 1)]
        while (waiting or retried) and len(running) < max(4 * counted[1], 8):
            if retried:
                pages = [retried.pop()]
            else:
                size = batch or max(1, min(16, len(waiting) // (4 * counted[1])))
                pages = [waiting.pop() for _ in range(min(size, len(waiting)))]
            for job in pages:
                if "before" not in job:  # what was there before this run wrote anything
                    job["before"] = identity(job["target"])
                    if "sidecar" in job:
                        job["sidecar_before"] = identity(job["sidecar"])
            serial += 1
            future = client.submit(run_batch, [{k: job[k] for k in ("source", "target", "page")} for job in pages],
                                   settings, key=f"kevo-migrate-{run}-{serial}", pure=False)
            running[future] = pages
            tasks.add(future)

    submit()
    for future in tasks:
        pages = running.pop(future)
        try:
            results = future.result()
        except Exception as failure:  # noqa: BLE001 - a lost task fails its pages, not the run
            results = None
            if not _connected(client):
                # The scheduler is gone: the pages sent are what the disk says once the workers
                # have finished writing, the others not migrated (a run with --skip-existing
                # finishes them).
                sent = pages + [job for batch in running.values() for job in batch] + retried[::-1]
                wait_for_writes(sent)
                lost = 0
                for job in sent + waiting[::-1]:
                    facts = from_disk(job, settings, _lost_batch(None))
                    if facts["status"] == "failed":
                        lost += 1
                        facts["unsaid"] = True
                    on_result(job, facts)
                return lost
            if type(failure).__name__ == "CancelledError":
                # The client reconnected to its scheduler, which has forgotten every task.
                for job in pages:
                    facts = from_disk(job, settings, None)
                    if facts is None:
                        retried.append(job)
                    else:
                        on_result(job, facts)
            elif len(pages) > 1:
                retried.extend(reversed(pages))
            else:
                on_result(pages[0], from_disk(pages[0], settings, _lost_batch(failure)))
        future.release()
        if results is not None:
            for job, facts in zip(pages, results):
                on_result(job, facts)
            retried.extend(reversed(pages[len(results):]))  # a batch its worker cut short
        submit()
    return 0


def _connected(client):
    """Whether the client is connected to its scheduler, once it has tried to reconnect (for
    distributed.comm.timeouts.connect)."""
    import dask
    from dask.utils import parse_timedelta

    limit = parse_timedelta(dask.config.get("distributed.comm.timeouts.connect"), "s") + 10
    deadline = time.monotonic() + limit
    while client.status in ("connecting", "newly-created") and time.monotonic() < deadline:
        time.sleep(0.1)
    return client.status == "running"


def migrate(sources, target, *, to="png", scheduler=None, workers=None, memory_limit=None, report=None,
            skip_existing=False, verify=False, page=None, all_pages=False, threshold=None, xres=None, yres=None,
            default_dpi=None, orientation=None, salvage=False, ocr=None, text=None, title=None, sync=True, batch=None, log=None,
            quiet=False, progress=False):
    """Migrates the pages of ``sources`` (files and folders) into ``target`` and returns the
    report line of every page, in the order of the sources, as dicts of REPORT_FIELDS.

    Each page is converted by kevo.convert, the kevo tool's engine: ``to`` is png, tiff or pbm
    (from KEVO pages, as kevo decode -r; ``salvage`` as its --salvage) or kevo (from PBM, PGM,
    PAM, PNG and TIFF pages, as kevo encode -r; ``page``, ``all_pages``, ``threshold``,
    ``xres``, ``yres``, ``default_dpi`` (N, "NxM" or a pair) and ``orientation`` as its
    options) or pdf (from KEVO pages, one PDF a page as kevo decode -f pdf -r -d; ``ocr``, tesseract's
    languages such as "eng", lays each page's words under its image and puts ``ocrWords`` and
    ``ocrConfidence`` in its report line, a page without words warned; ``text``, "txt", "hocr"
    or "alto", writes them beside the PDF too, NAME.txt, NAME.hocr or NAME.alto.xml, a part of the
    output: a resumed page whose sidecar is missing is made again; ``title``, as --title of
    kevo decode -f pdf -d, the title of every PDF). The folders below ``target`` are made as
    their first outputs are written, as kevo -d makes them. ``scheduler`` is the address of a dask scheduler or a distributed.Client; without
    it a local cluster of ``workers`` processes runs the pages (``memory_limit`` each, dask's
    default when None). ``report`` names a file for the report lines as the pages finish.
    ``skip_existing`` leaves outputs that exist alone; ``verify`` reads every output back and
    fails (and removes) one that is not what was written. ``batch`` pages go to one task
    (default: up to 16, fewer towards the end). Failures go to the stream ``log`` (none by
    default), and unless ``quiet`` also warnings and a summary; ``progress`` draws a bar there.

    Raises UsageError before anything runs for a wrong setting, no pages, or two pages that
    would be written to one output; RunError when dask.distributed is missing or the cluster,
    the target or the report fails. The local cluster's processes import the caller's main
    module again: a script that calls this without ``scheduler`` needs the usual
    ``if __name__ == "__main__":`` guard.
    """
    missing = missing_cluster()
    if missing is not None:
        raise RunError(missing)
    if to not in FORMATS:
        raise UsageError(f"unknown format '{to}' (png, tiff, pbm, pdf or kevo)")
    encoding = {"page": page, "threshold": threshold, "xres": xres, "yres": yres, "default_dpi": default_dpi,
                "orientation": orientation}
    if to != "kevo" and (all_pages or any(value is not None for value in encoding.values())):
        raise UsageError("--page, --all-pages, --threshold, --xres, --yres, --default-dpi and --orientation go with "
                         "--to kevo")
    if to == "kevo" and salvage:
        raise UsageError("--salvage goes with --to png, tiff or pbm")
    if to != "pdf" and (ocr is not None or text is not None):
        raise UsageError("--ocr and --text go with --to pdf")
    if to != "pdf" and title is not None:
        raise UsageError("--title goes with --to pdf")
    if page is not None and all_pages:
        raise UsageError("--all-pages and --page exclude each other")
    for value, name, low, high in ((workers, "workers", 1, 4096), (batch, "batch", 1, 100000)):
        if value is not None and not low <= value <= high:
            raise UsageError(f"--{name} must be {low} to {high}, not {value}")
    given = {name: value for name, value in encoding.items() if value is not None}
    if salvage:
        given["salvage"] = True
    given.update((name, value) for name, value in (("ocr", ocr), ("text", text), ("title", title)) if value is not None)
    given.update(format=to, sync=sync, skip_existing=skip_existing)
    _check_settings(given)
    jobs = plan(sources, target, to, all_pages=all_pages, text=text if ocr is not None else None)
    refuse_report_over_pages(report, jobs)
    report_file = None
    settings = {"convert": given, "all_pages": all_pages, "verify": verify, "directory": os.path.abspath(target)}
    root = os.getcwd()  # where the names of the report lines start
    lines = {}
    counts = {"ok": 0, "skipped": 0, "failed": 0}
    sizes = [0, 0]
    bar = Progress(len(jobs), log) if progress and not quiet and log is not None else None
    report_error = []
    started = time.monotonic()

    def on_result(job, facts):
        unsaid = facts.pop("unsaid", False)
        line = report_line(job, facts, root)
        lines[id(job)] = line
        counts[line["status"]] += 1
        if line["status"] == "ok":
            sizes[0] += line["inputBytes"]
            sizes[1] += line["outputBytes"]
        if log is not None:
            shown = []
            if line["status"] == "failed" and not unsaid:
                shown.append(f"{PROG}: {for_terminal(failure_words(job, facts), log)}\n")
            elif not quiet:
                shown += [f"{PROG}: {for_terminal(job['input'], log)}: warning: {w}\n" for w in line["warnings"]]
            if shown and bar is not None:
                bar.clear()
            write(log, "".join(shown))
        if report_file is not None and not report_error:
            try:
                report_file.write(json.dumps(line, ensure_ascii=False, separators=(",", ":")) + "\n")
                report_file.flush()
            except OSError as failure:
                report_error.append(failure.strerror)
        if bar is not None:
            bar.update(len(lines), counts["failed"], force=len(lines) == len(jobs))

    import dask

    # The local cluster's worker processes forked from a server process that starts clean, not
    # each started afresh: half a second less for every run, the same isolation.
    with dask.config.set({"distributed.worker.multiprocessing-method": "forkserver"} if scheduler is None else {}):
        client, cluster, own = _connect(scheduler, workers, memory_limit)
        try:
            # Only now that the cluster is there: an earlier report stays when it cannot be reached.
            check_target(target, report)
            if report is not None:
                try:
                    report_file = sys.stdout if report == "-" else open(report, "w", encoding="utf-8")
                except OSError as failure:
                    raise RunError(f"{report}: cannot create the report: {failure.strerror}") from None
            lost = _run(client, jobs, settings, batch, on_result)
            if lost and log is not None:
                if bar is not None:
                    bar.clear()
                log.write(f"{PROG}: the connection to the scheduler was lost; {lost} of {len(jobs)} pages not "
                          "migrated (run again with --skip-existing)\n")
        finally:
            if own:
                client.close()
            if cluster is not None:
                cluster.close()
            remove_temporaries(jobs)
        if bar is not None:
            bar.clear()
        if report_file is not None and report_file is not sys.stdout:
            try:
                report_file.close()
            except OSError as failure:
                report_error.append(failure.strerror)
    if log is not None and not quiet:
        summary(log, counts, sizes, len(jobs), time.monotonic() - started)
    if report_error:
        raise RunError(f"{report}: cannot write the report: {report_error[0]}")
    return [lines[id(job)] for job in jobs]


def _check_settings(given):
    """Raises UsageError when kevo.convert refuses the settings, in its words: tried on an input
    that does not exist, in a folder of its own, before any page is touched."""
    import tempfile

    with tempfile.TemporaryDirectory(prefix="kevo-migrate-") as folder:
        try:
            kevo.convert(os.path.join(folder, "none"), os.path.join(folder, "none." + given["format"]), **given)
        except kevo.KevoError as failure:
            if failure.exit_status == 2:
                words = str(failure)
                for name in given:  # the keyword as the command's option
                    if words.startswith(name + " "):
                        words = f"--{name.replace('_', '-')}{words[len(name):]}"
                raise UsageError(words) from None
