"""The work of one page, on a worker: the task run_batch, which converts each page of its batch
with kevo.convert, the kevo tool's own engine (its readers, writers, rules and words)."""

import hashlib
import os
import re

import kevo

# The hidden temporary file the engine writes an output as, beside it, until it is renamed:
# ".NAME.kevotmp-HOST-PID-XXXXXX", NAME cut to 200 bytes (not inside a UTF-8 character).
_TEMPORARY = re.compile(rb"\.(?P<stem>.+)\.kevotmp-[A-Za-z0-9]+-[0-9]+-[A-Za-z0-9]{6}\Z", re.DOTALL)
_TEMPORARY_STEM_BYTES = 200


def run_batch(jobs, settings):
    """The task a worker runs: converts the jobs of the batch in order and returns the facts of
    each, as dicts of report fields (with "words", the tool's message for a failed page, and
    "named", which of the page's files it names). A worker that has lost its scheduler (whose
    results can no longer reach the client) starts no further page: the list is shorter then."""
    results = []
    for job in jobs:
        if results and not _worker_connected():
            break
        results.append(_run_job(job, settings))
    return results


def _worker_connected():
    """False when this task runs on a dask worker that is closing (it lost its scheduler, say)."""
    try:
        from distributed import get_worker

        worker = get_worker()
    except (ImportError, ValueError):
        return True
    return getattr(worker.status, "name", "running") in ("running", "paused", "closing_gracefully")


def blank_facts(message=""):
    """The facts of a page that failed before anything was known of it."""
    return {
        "status": "failed", "message": message, "width": None, "height": None, "xResolution": None,
        "yResolution": None, "inputBytes": 0, "outputBytes": 0, "seconds": 0.0, "warnings": [],
        "inputSha256": None, "outputSha256": None,
    }


def _convert(job, settings, **extra):
    """kevo.convert of a job with the run's settings, as one job of kevo -d TARGET (the engine
    makes the folders down to its output as it writes it): in a run with --all-pages, as one
    job of such a run of the tool (its page of a multi-page input, or the input of one page)."""
    given = dict(settings["convert"], **extra)
    if settings.get("directory"):
        given["directory"] = settings["directory"]
    if settings.get("all_pages"):
        given["all_pages"] = True
        if job.get("page"):
            given["page"] = job["page"]
    line = kevo.convert(job["source"], job["target"], **given)
    return line[0] if isinstance(line, list) else line


def _run_job(job, settings):
    try:
        try:
            facts = _convert(job, settings)
        except kevo.KevoError as failure:
            # A worker in another process whose page failed takes away a folder it made while
            # this page was about to write into it: the page runs once more, making it again.
            if not _named(job, str(failure)).get("named") == "output" or os.path.isdir(os.path.dirname(job["target"])):
                raise
            facts = _convert(job, settings)
    except kevo.KevoError as failure:
        facts = dict(failure.report) if failure.report else blank_facts(str(failure))
        facts.update(_named(job, str(failure)))
        return facts
    except Exception as failure:  # noqa: BLE001 - one page's fault must not stop the others
        facts = blank_facts(str(failure) or type(failure).__name__)
        facts["words"] = facts["message"]
        return facts
    if settings.get("verify") and facts["status"] == "ok":
        _verify(job, facts)
    return facts


def _named(job, words):
    """The tool's words for a failure, "FILE: what went wrong", with the file told apart, so that
    the client can name it as the user gave it."""
    for side, key in (("input", "source"), ("output", "target")):
        prefix = os.fsdecode(job[key]) + ": "
        if words.startswith(prefix):
            return {"words": words[len(prefix):], "named": side}
    return {"words": words}


def _verify(job, facts):
    """--verify: the output is read back from the disk and must be what was written (and a KEVO
    output must decode whole); if not, the page fails and this run's output is removed."""
    try:
        with open(job["target"], "rb") as file:
            data = file.read()
        problem = None
        if hashlib.sha256(data).hexdigest() != facts["outputSha256"]:
            problem = "the output read back differs from what was written"
        elif job["target"].lower().endswith(".kevo"):
            try:
                kevo.decode(data, packed=True)
            except kevo.KevoError as failure:
                problem = f"the output read back does not decode: {failure}"
    except OSError as failure:
        problem = f"the output cannot be read back: {failure.strerror}"
    if problem is None:
        return
    try:
        os.unlink(os.path.realpath(job["target"]))
    except OSError:
        pass
    facts.update(status="failed", message=problem, outputBytes=0, outputSha256=None, words=problem,
                 named="output")


def describe_existing(job, settings):
    """The facts of a page whose output exists, as --skip-existing reports it (status
    "skipped"), or of a failure to read them."""
    try:
        return _convert(job, settings, skip_existing=True)
    except kevo.KevoError as failure:
        return dict(failure.report) if failure.report else blank_facts(str(failure))


def _temporary_stem(name):
    raw = os.fsencode(name)
    if len(raw) <= _TEMPORARY_STEM_BYTES:
        return raw
    cut = _TEMPORARY_STEM_BYTES
    while cut > 0 and raw[cut] & 0xC0 == 0x80:
        cut -= 1
    return raw[:cut]


def written_files(job):
    """The files a job writes: its output and, for a PDF with a text sidecar, the sidecar."""
    return [job["target"]] + ([job["sidecar"]] if "sidecar" in job else [])


def is_temporary_of(entry, name):
    """Whether the file ``entry`` of a folder is a temporary file of the output ``name`` there."""
    found = _TEMPORARY.match(os.fsencode(entry))
    return found is not None and found.group("stem") == _temporary_stem(name)


def remove_temporaries(jobs):
    """Removes the temporary files of ``jobs``' outputs that writers killed part-way (a worker
    SIGKILLed, say, on any machine) left beside them: once a run is over none of its writers is
    left. Only regular files of this user are removed. Returns how many."""
    names = {}
    for job in jobs:
        for path in written_files(job):
            folder, name = os.path.split(path)
            names.setdefault(folder, set()).add(_temporary_stem(name))
    removed = 0
    for folder, stems in names.items():
        try:
            with os.scandir(folder) as listing:
                entries = list(listing)
        except OSError:
            continue
        for entry in entries:
            found = _TEMPORARY.match(os.fsencode(entry.name))
            if found is None or found.group("stem") not in stems:
                continue
            try:
                info = entry.stat(follow_symlinks=False)
                if entry.is_file(follow_symlinks=False) and info.st_uid == os.geteuid():
                    os.unlink(entry.path)
                    removed += 1
            except OSError:
                pass
    return removed
