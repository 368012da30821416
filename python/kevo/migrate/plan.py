"""The plan of a migration, made on the client: the pages below the sources, their outputs
below the target (as ``kevo -r -d`` names them)."""

import concurrent.futures
import os

import kevo

from .errors import RunError, UsageError

#: The formats a migration writes, with the extension of their outputs.
FORMATS = {"png": ".png", "tiff": ".tif", "pbm": ".pbm", "pdf": ".pdf", "kevo": ".kevo"}

# The files taken below folders, as kevo decode -r and kevo encode -r take them.
_KEVO_NAMES = (".kevo",)
_IMAGE_NAMES = (".pbm", ".pgm", ".pam", ".pnm", ".tif", ".tiff", ".png")

def _wanted(name, extensions):
    folded = name.lower()
    return any(len(folded) > len(extension) and folded.endswith(extension) for extension in extensions)


def _kept_path(path):
    """The path as given without "." parts when it is relative and stays below where it
    starts, else None."""
    if os.path.isabs(path):
        return None
    parts = []
    for part in path.split("/"):
        if part == "..":
            return None
        if part not in ("", "."):
            parts.append(part)
    return "/".join(parts) or None


def _walk(folder, prefix, extensions, inputs):
    try:
        with os.scandir(folder) as listing:
            entries = sorted(listing, key=lambda entry: os.fsencode(entry.name))
    except OSError as failure:
        raise UsageError(f"cannot read the folder {folder}: {failure.strerror}") from failure
    for entry in entries:
        try:
            is_folder = entry.is_dir(follow_symlinks=False)
            is_file = not is_folder and entry.is_file()
        except OSError:
            continue
        if is_folder:
            _walk(entry.path, prefix + entry.name + "/", extensions, inputs)
        elif is_file and _wanted(entry.name, extensions):
            inputs.append((entry.path, prefix + entry.name))


def gather_sources(sources, extensions):
    """Every page of ``sources`` as (path, relative name below the target), in order: a folder
    expands in place to the files below it whose names end in one of ``extensions``, sorted by
    name, each named by the folder's own name and its path below it; a file keeps the path
    given when that is relative and does not climb out with "..", else its name."""
    inputs = []
    for source in map(os.fspath, sources):
        if os.path.isdir(source):
            trimmed = source.rstrip("/") or "/"
            name = os.path.basename(trimmed)
            _walk(source, "" if name in ("", ".", "..") else name + "/", extensions, inputs)
        else:
            inputs.append((source, _kept_path(source) or os.path.basename(source) or source))
    return inputs


def plan(sources, target, to, all_pages=False, text=None):
    """The jobs of a migration, each a dict of "input" and "output" (as shown), "source" and
    "target" (absolute, as the workers open them), "page" (0, or the page of a multi-page
    input with ``all_pages``) and, for PDF outputs with a ``text`` sidecar, "sidecar" (absolute:
    part of the output, which the engine writes before it). Raises UsageError when there are no
    pages or two would be written to one output."""
    target = os.fspath(target)
    extension = FORMATS[to]
    inputs = gather_sources(sources, _IMAGE_NAMES if to == "kevo" else _KEVO_NAMES)
    if not inputs:
        raise UsageError("no input files given")
    jobs = []
    for path, relative in inputs:
        folder, name = os.path.split(relative)
        dot = name.rfind(".")
        stem = name[:dot] if dot > 0 else name
        jobs.append({"input": path, "output": os.path.join(target, folder, stem + extension), "page": 0})
    if all_pages:
        # The engine's own reading of each input: a job for every page of a multi-page one,
        # named as kevo encode --all-pages names them.
        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            pages = list(pool.map(lambda job: kevo.page_outputs(job["input"], job["output"]), jobs))
        jobs = [dict(job, output=output, page=page or 0) for job, outputs in zip(jobs, pages) for page, output in outputs]
    seen = {}
    for job in jobs:
        earlier = seen.setdefault(job["output"], job)
        if earlier is not job:
            raise UsageError(f"'{earlier['input']}' and '{job['input']}' would both be written to {job['output']}")
    for job in jobs:
        job["source"] = os.path.abspath(job["input"])
        job["target"] = os.path.abspath(job["output"])
        if text is not None:
            job["sidecar"] = kevo.sidecar_name(job["target"], text)
    return jobs


def check_target(target, report):
    """Refuses a target that is there but is no folder, as kevo -d does. The outputs' folders are
    the engine's to make, each as its first output is written (a folder whose pages all fail is
    never left behind); only the folders down to a report below the target are made here."""
    top = os.path.abspath(target)
    if os.path.exists(top) and not os.path.isdir(top):
        raise RunError(f"{target}: is not a folder")
    if report is None or report == "-":
        return
    folder = os.path.dirname(os.path.abspath(report))
    if folder != top and not folder.startswith(top.rstrip("/") + "/"):
        return  # a report elsewhere is opened where it is named, as kevo opens it
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as failure:
        raise RunError(f"{report}: cannot create the report: {failure.strerror}") from failure


def refuse_report_over_pages(report, jobs):
    """A report named like a page's input or output (a report name forgotten before the
    sources) would destroy it: refused before anything is written."""
    if report is None or report == "-":
        return
    named = os.path.abspath(report)
    try:
        existing = os.stat(named)
    except OSError:
        existing = None
    for job in jobs:
        for side, shown in (("source", "input"), ("target", "output"), ("sidecar", "output")):
            if side not in job:
                continue
            same = job[side] == named
            if not same and existing is not None:
                try:
                    found = os.stat(job[side])
                    same = (found.st_dev, found.st_ino) == (existing.st_dev, existing.st_ino)
                except OSError:
                    pass
            if same:
                raise UsageError(f"the report would overwrite {job[shown]}; nothing was done")
