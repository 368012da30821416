"""Migrates trees of bi-level pages between KEVO and PNG, TIFF or PBM on a dask.distributed cluster.

    python3 -m kevo.migrate [--to png|tiff|pbm|kevo] [--scheduler ADDRESS] [--workers N]
                            [--report FILE] [--skip-existing] [--verify] [-q] -d TARGET SOURCE...

Sources are files and folders; folders are walked, and every page keeps its path below TARGET
as with ``kevo -r -d``: the folder "2019" gives TARGET/2019/box1/scan001.png. ``--to png``,
``tiff`` and ``pbm`` take the .kevo files below folders; ``--to kevo`` takes .pbm, .png, .tif and
.tiff files, with the page and resolution rules of ``kevo encode``. Two sources that would give
one output are refused before anything runs.

Without ``--scheduler`` the pages run on a local cluster of ``--workers`` processes (default: the
cores); with it, on the workers of that scheduler, which must see the sources and the target
at the same paths and have this package installed. Every output is written under a temporary
name in its folder and renamed into place when complete; temporaries that a lost worker left
are removed at the end. A page that fails is a failed line in the report and leaves the others
alone. The exit status is 0 when every page was migrated or skipped, 1 when one failed, 2 for a
wrong command line.

From Python::

    from kevo.migrate import migrate
    results = migrate(["archive"], "png", to="png", report="run.jsonl")  # one dict a page
"""

import argparse
import base64
import concurrent.futures
import hashlib
import io
import json
import logging
import os
import secrets
import shutil
import stat
import struct
import sys
import time
import zlib

import numpy as np

import kevo

__all__ = ["migrate", "main", "UsageError", "RunError", "FORMATS", "REPORT_FIELDS"]

#: The formats a migration writes, with the extension of their outputs.
FORMATS = {"png": ".png", "tiff": ".tif", "pbm": ".pbm", "kevo": ".kevo"}

#: The fields of every report line, in their order; "page", "rowsDecoded" with "rowsExact",
#: "inputRaw" and "outputRaw" follow when they apply.
REPORT_FIELDS = (
    "input", "output", "status", "message", "width", "height", "xResolution", "yResolution",
    "inputBytes", "outputBytes", "seconds", "warnings", "inputSha256", "outputSha256",
)

# The files taken below folders: KEVO pages to decode, images to encode.
_KEVO_NAMES = (".kevo",)
_IMAGE_NAMES = (".pbm", ".png", ".tif", ".tiff")

_DEFAULT_DPI = 300

_PNG_MAGIC = b"\x89PNG\r\n\x1a\n"
_TIFF_MAGICS = (b"II*\x00", b"MM\x00*")
# zlib's default level, as libpng and so the kevo tool use it: the same file sizes.
_PNG_LEVEL = 6

# Temporary outputs are named ".NAME.TOKEN.kevo-migrate" beside NAME, TOKEN 12 hex digits, so
# that the clean-up at the end of a run removes only what a migration left of its own outputs.
_TEMP_SUFFIX = ".kevo-migrate"
_TEMP_TOKEN_DIGITS = 12
# A name of at most this many bytes leaves room for the rest of the temporary name in 255.
_TEMP_STEM_BYTES = 200

_PROG = "kevo-migrate"


class UsageError(ValueError):
    """The migration was refused before anything ran: a wrong setting, no pages, two pages
    that would be written to one output, a report that would overwrite a page."""


class RunError(RuntimeError):
    """The migration could not run: the scheduler cannot be reached, a folder of the target
    cannot be made, the report cannot be written."""


class _PageFailure(Exception):
    """The reason one page failed, worded for the report."""


# ---------------------------------------------------------------------------------------------
# Planning, on the client: the pages, their outputs, the folders.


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


def _page_count(path):
    """The pages of a TIFF file, 1 for any other file or one that cannot be read (its job says
    why)."""
    from PIL import TiffImagePlugin

    try:
        with open(path, "rb") as file:
            if file.read(4) not in _TIFF_MAGICS:
                return 1
            file.seek(0)
            return TiffImagePlugin.TiffImageFile(file).n_frames
    except Exception:  # noqa: BLE001 - any fault of the file is its job's to report
        return 1


def plan(sources, target, to, all_pages=False):
    """The jobs of a migration, each a dict of "input" and "output" (as shown), "source" and
    "target" (absolute, as the workers open them) and "page" (0, or the page of a multi-page
    TIFF with ``all_pages``). Raises UsageError when there are no pages or two would be
    written to one output."""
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
        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            counts = list(pool.map(_page_count, [job["input"] for job in jobs]))
        pages = []
        for job, count in zip(jobs, counts):
            if count <= 1:
                pages.append(job)
                continue
            stem = job["output"][: -len(extension)]
            digits = len(str(count))
            for page in range(1, count + 1):
                pages.append(dict(job, output=f"{stem}-{page:0{digits}d}{extension}", page=page))
        jobs = pages
    seen = {}
    for job in jobs:
        earlier = seen.setdefault(job["output"], job)
        if earlier is not job:
            raise UsageError(f"'{earlier['input']}' and '{job['input']}' would both be written to {job['output']}")
    for job in jobs:
        job["source"] = os.path.abspath(job["input"])
        job["target"] = os.path.abspath(job["output"])
    return jobs


def _make_folders(target, jobs):
    folders = {os.path.abspath(target)} | {os.path.dirname(job["target"]) for job in jobs}
    for folder in sorted(folders):
        which = "" if folder == os.path.abspath(target) else f"{folder}: "
        if os.path.exists(folder) and not os.path.isdir(folder):
            raise RunError(f"{target}: {which}is not a folder")
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError as failure:
            raise RunError(f"{target}: {which}cannot create the folder: {failure.strerror}") from failure


def _refuse_report_over_pages(report, jobs):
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
        for side, shown in (("source", "input"), ("target", "output")):
            same = job[side] == named
            if not same and existing is not None:
                try:
                    found = os.stat(job[side])
                    same = (found.st_dev, found.st_ino) == (existing.st_dev, existing.st_ino)
                except OSError:
                    pass
            if same:
                raise UsageError(f"the report would overwrite {job[shown]}; nothing was done")


# ---------------------------------------------------------------------------------------------
# The work of one page, on a worker.


def run_batch(jobs, settings):
    """The task a worker runs: migrates every job of the batch and returns the facts of each,
    as dicts of report fields."""
    return [_run_job(job, settings) for job in jobs]


def _run_job(job, settings):
    started = time.perf_counter()
    facts = {
        "status": "failed", "message": "", "width": None, "height": None, "xResolution": None,
        "yResolution": None, "inputBytes": 0, "outputBytes": 0, "seconds": 0.0, "warnings": [],
        "inputSha256": None, "outputSha256": None,
    }
    try:
        if _same_file(job["source"], job["target"]):
            raise _PageFailure("is the same file as its output; it is left alone")
        if settings.get("skip_existing") and os.path.exists(job["target"]):
            _describe_skipped(job, settings, facts)
            facts["status"] = "skipped"
            facts["message"] = "the output exists"
        else:
            (_encode_page if settings["to"] == "kevo" else _decode_page)(job, settings, facts)
            facts["status"] = "ok"
    except _PageFailure as failure:
        facts["message"] = str(failure)
    except MemoryError:
        size = f" for a page of {facts['width']} x {facts['height']} pixels" if facts["width"] is not None else ""
        facts["message"] = f"out of memory{size}"
    except Exception as failure:  # noqa: BLE001 - one page's fault must not stop the others
        facts["message"] = _worded(failure)
    if facts["status"] == "failed":
        facts["outputBytes"] = 0
        facts["outputSha256"] = None
    facts["seconds"] = time.perf_counter() - started
    return facts


def _same_file(first, second):
    try:
        return os.path.samefile(first, second)
    except OSError:
        return False


def _worded(failure):
    if isinstance(failure, OSError) and failure.strerror:
        return failure.strerror
    return str(failure) or type(failure).__name__


def _read_input(job, facts):
    try:
        with open(job["source"], "rb") as file:
            data = file.read()
    except IsADirectoryError:
        raise _PageFailure("is a directory") from None
    except OSError as failure:
        raise _PageFailure(f"cannot open: {failure.strerror}") from None
    facts["inputBytes"] = len(data)
    facts["inputSha256"] = hashlib.sha256(data).hexdigest()
    return data


def _describe_skipped(job, settings, facts):
    """The facts of a page whose output exists, as a run that wrote it would have given them:
    the sizes and digests of both files, the page's size from the output's header and its
    resolution from the KEVO side (a PBM records none)."""
    data = _read_input(job, facts)
    try:
        with open(job["target"], "rb") as file:
            output = file.read()
    except OSError as failure:
        raise _PageFailure(f"cannot read the existing output: {failure.strerror}") from None
    facts["outputBytes"] = len(output)
    facts["outputSha256"] = hashlib.sha256(output).hexdigest()
    if settings["to"] == "kevo":
        try:
            info = kevo.probe(output)
        except kevo.KevoError:
            facts["warnings"].append("the existing output is not a KEVO file")
            return
        _set_shape(facts, info["width"], info["height"], info["dpi"])
        return
    try:
        _, image = _open_image(output)
        size = image.size
        image.close()
    except _PageFailure as failure:
        facts["warnings"].append(f"the existing output cannot be read: {failure}")
        return
    try:
        info = kevo.probe(data)
    except kevo.KevoError:
        _set_shape(facts, size[0], size[1], (0, 0))
        return
    _set_shape(facts, size[0], size[1], info["dpi"])
    if size != (info["width"], info["height"]):
        facts["warnings"].append(f"the existing output is {size[0]} x {size[1]} pixels, the input "
                                 f"{info['width']} x {info['height']}")


def _set_shape(facts, width, height, dpi):
    facts["width"], facts["height"] = width, height
    facts["xResolution"], facts["yResolution"] = (value if value > 0 else None for value in dpi)


def _worker_memory_limit():
    """The memory limit of the dask worker running this task in bytes, or None."""
    try:
        from distributed import get_worker

        worker = get_worker()
    except (ImportError, ValueError):
        return None
    manager = getattr(worker, "memory_manager", None)
    limit = getattr(manager, "memory_limit", None) if manager is not None else getattr(worker, "memory_limit", None)
    return limit or None


def _check_memory(width, height, need):
    """Fails the page when ``need`` bytes more would take its worker past its memory limit."""
    limit = _worker_memory_limit()
    if limit is None:
        return
    try:
        import psutil

        used = psutil.Process().memory_info().rss
    except Exception:  # noqa: BLE001 - without psutil only the page itself counts
        used = 0
    if used + need > 0.95 * limit:
        raise _PageFailure(
            f"a page of {width} x {height} pixels needs about {need / 2**20:.0f} MB, more than the "
            f"{(limit - used) / 2**20:.0f} MB left below this worker's memory limit of {limit / 2**20:.0f} MB"
        )


def _padding_mask(width):
    """The bits of a packed row's last byte that hold pixels."""
    return (0xFF << (8 - width % 8)) & 0xFF if width % 8 else 0xFF


def _first_difference(expected, found, width):
    """The first row (from 0) in which two arrays of packed rows differ, or None; the padding
    bits after the last pixel do not count."""
    if expected.shape != found.shape:
        return 0
    if expected.size == 0:
        return None
    differs = np.any(expected[:, :-1] != found[:, :-1], axis=1)
    differs |= ((expected[:, -1] ^ found[:, -1]) & _padding_mask(width)) != 0
    rows = np.flatnonzero(differs)
    return int(rows[0]) if rows.size else None


def _round_half_up(value):
    return int(np.floor(value + 0.5))


# KEVO to PNG, TIFF or PBM ---------------------------------------------------------------------


def _png_chunk(pieces, kind, body):
    pieces.append(struct.pack(">I", len(body)))
    pieces.append(kind)
    pieces.append(body)
    pieces.append(struct.pack(">I", zlib.crc32(body, zlib.crc32(kind))))


def _png_pieces(colour1_rows, black_is_colour1, width, height, dpi, level=None):
    """A 1-bit greyscale PNG of the rows, as the kevo tool writes it: no filtering (the rows of a
    bi-level page gain nothing from it), zlib's default level, pHYs for the resolution. The
    packed rows go to zlib as they are, behind a filter byte each, in one copy."""
    if width == 0 or height == 0:
        raise _PageFailure(f"a PNG cannot hold an empty image ({width} x {height})")
    filtered = np.empty((height, colour1_rows.shape[1] + 1), dtype=np.uint8)
    filtered[:, 0] = 0
    if black_is_colour1:
        np.invert(colour1_rows, out=filtered[:, 1:])  # PNG grey: 0 is black
    else:
        filtered[:, 1:] = colour1_rows
    pieces = [_PNG_MAGIC]
    _png_chunk(pieces, b"IHDR", struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0))
    if dpi[0] > 0 and dpi[1] > 0:
        metres = tuple(_round_half_up(value / 0.0254) for value in dpi)
        _png_chunk(pieces, b"pHYs", struct.pack(">IIB", metres[0], metres[1], 1))
    _png_chunk(pieces, b"IDAT", zlib.compress(filtered, _PNG_LEVEL if level is None else level))
    _png_chunk(pieces, b"IEND", b"")
    return pieces


def _black_rows(colour1_rows, black_is_colour1, width):
    """Packed rows in which a 1-bit is black, padding bits 0."""
    if black_is_colour1:
        return colour1_rows
    black = np.invert(colour1_rows)
    if black.size:
        black[:, -1] &= _padding_mask(width)
    return black


def _pillow_bilevel(black, width, height):
    from PIL import Image

    return Image.frombytes("1", (width, height), black.tobytes(), "raw", "1;I")


def _tiff_pieces(black, width, height, dpi):
    """A TIFF with CCITT Group 4 compression, through Pillow and libtiff."""
    if width == 0 or height == 0:
        raise _PageFailure(f"a TIFF cannot hold an empty image ({width} x {height})")
    out = io.BytesIO()
    settings = {"compression": "group4"}
    if dpi[0] > 0 and dpi[1] > 0:
        settings["dpi"] = dpi
    _pillow_bilevel(black, width, height).save(out, format="TIFF", **settings)
    return [out.getbuffer()]


def _pbm_pieces(black, width, height):
    if height == 0:
        raise _PageFailure("an image of 0 rows cannot be written as PBM (netpbm refuses it)")
    return [b"P4\n%d %d\n" % (width, height), black]


def _read_back(path, kind):
    """The black rows of a PNG, TIFF or PBM output, through Pillow's readers (not Image.open,
    whose size limit is for pictures of unknown origin: every page of the format is read)."""
    from PIL import PngImagePlugin, PpmImagePlugin, TiffImagePlugin

    opener = {"png": PngImagePlugin.PngImageFile, "tiff": TiffImagePlugin.TiffImageFile,
              "pbm": PpmImagePlugin.PpmImageFile}[kind]
    with open(path, "rb") as file, opener(file) as image:
        image.load()
        if image.mode != "1":
            raise _PageFailure(f"the output reads back as mode {image.mode}, not a bi-level image")
        rows = np.frombuffer(image.tobytes("raw", "1;I"), dtype=np.uint8)
        return rows.reshape(image.height, (image.width + 7) // 8)


def _decode_page(job, settings, facts):
    to = settings["to"]
    data = _read_input(job, facts)
    try:
        info = kevo.probe(data)
    except kevo.KevoError as failure:
        raise _PageFailure(str(failure)) from None
    width, height = info["width"], info["height"]
    _set_shape(facts, width, height, info["dpi"])
    packed = height * ((width + 7) // 8)
    need = {"png": 3 * packed, "pbm": 2 * packed, "tiff": 3 * packed + width * height}[to]
    if settings.get("verify"):
        need += packed + (width * height if to != "pbm" else packed)
    _check_memory(width, height, need)
    try:
        rows = kevo.decode(data, packed=True)
    except kevo.KevoError as failure:
        facts["rowsDecoded"] = failure.rows
        facts["rowsExact"] = bool(getattr(failure, "rows_exact", False))
        raise _PageFailure(str(failure)) from None
    palette0, palette1 = info["palette"]
    black_is_colour1 = sum(palette1) <= sum(palette0)  # the darker entry is black, as in kevo decode
    black = None
    if to == "png":
        pieces = _png_pieces(rows, black_is_colour1, width, height, info["dpi"], settings.get("png_level"))
    else:
        black = _black_rows(rows, black_is_colour1, width)
        pieces = _tiff_pieces(black, width, height, info["dpi"]) if to == "tiff" else _pbm_pieces(black, width, height)

    def check(path):
        expected = black if black is not None else _black_rows(rows, black_is_colour1, width)
        row = _first_difference(expected, _read_back(path, to), width)
        if row is not None:
            raise _PageFailure(f"the output read back differs from the input at row {row + 1} of {height}")

    _write_output(job["target"], pieces, settings, facts, check if settings.get("verify") else None)


# PBM, PNG or TIFF to KEVO ---------------------------------------------------------------------


def _open_image(data):
    """The image in ``data`` through the Pillow reader of its format, named by its first bytes.
    The readers are used as they are, not through Image.open, whose size limit would refuse
    pages that a KEVO file holds; the size is checked here instead."""
    from PIL import PngImagePlugin, PpmImagePlugin, TiffImagePlugin

    if not data:
        raise _PageFailure("empty file, not an image")
    if data[:4] in _TIFF_MAGICS:
        kind, opener = "TIFF", TiffImagePlugin.TiffImageFile
    elif data[:8] == _PNG_MAGIC:
        kind, opener = "PNG", PngImagePlugin.PngImageFile
    elif data[:2] in (b"P1", b"P4"):
        kind, opener = "PBM", PpmImagePlugin.PpmImageFile
    elif data[:2] in (b"P2", b"P5"):
        raise _PageFailure("a greyscale (PGM) image, not a bi-level PBM")
    elif data[:2] in (b"P3", b"P6"):
        raise _PageFailure("a colour (PPM) image, not a bi-level PBM")
    else:
        raise _PageFailure("not a PBM, TIFF or PNG image")
    try:
        return kind, opener(io.BytesIO(data))
    except Exception as failure:  # noqa: BLE001 - Pillow's readers raise many kinds
        raise _PageFailure(f"unreadable {kind}: {_worded(failure)}") from None


def _select_page(kind, image, job, settings, facts):
    pages = image.n_frames if kind == "TIFF" else 1
    wanted = job["page"] or settings.get("page") or 0
    if kind != "TIFF" and wanted > 1:
        raise _PageFailure("has a single page; --page is for multi-page TIFF")
    if pages > 1 and not wanted:
        raise _PageFailure(f"a TIFF of {pages} pages; give --page N for one of them or --all-pages for all; "
                           "nothing was written")
    if wanted > pages:
        raise _PageFailure(f"TIFF has {pages} {'page' if pages == 1 else 'pages'}, no page {wanted}")
    if pages > 1:
        facts["page"] = wanted
    if wanted > 1:
        # TiffImageFile.seek checks the size against Image.MAX_IMAGE_PIXELS; _seek is the same
        # step without that check, which _storable_size below makes in its place.
        (image._seek if hasattr(image, "_seek") else image.seek)(wanted - 1)


def _storable_size(width, height):
    if width > kevo.MAX_WIDTH or height > kevo.MAX_HEIGHT:
        raise _PageFailure(f"image is {width} x {height} pixels; a KEVO file holds at most {kevo.MAX_WIDTH} pixels "
                           f"a row and {kevo.MAX_HEIGHT} rows")
    if height == 0:
        raise _PageFailure("an image of 0 rows, which no decoded format can hold; nothing was written")


def _tiff_resolution(image, tag):
    value = image.tag_v2.get(tag)
    try:
        value = float(value)
    except (TypeError, ValueError, ZeroDivisionError):
        return None
    if not value > 0:
        return None
    unit = image.tag_v2.get(296, 2)
    if unit == 3:
        value *= 2.54
    elif unit != 2:
        return None  # an aspect ratio only
    value = round(value)
    return value if 1 <= value <= 1e9 else None


def _input_resolution(kind, image):
    """The (x, y) resolution the input records, each None when it records none."""
    if kind == "TIFF":
        return _tiff_resolution(image, 282), _tiff_resolution(image, 283)
    if kind == "PNG":
        dpi = image.info.get("dpi")
        if dpi and dpi[0] > 0 and dpi[1] > 0:
            return _round_half_up(dpi[0]), _round_half_up(dpi[1])
    return None, None


def _resolution(kind, image, settings, facts):
    found_x, found_y = _input_resolution(kind, image)
    given_x, given_y = settings.get("xres"), settings.get("yres")
    default_x, default_y = settings.get("default_dpi") or (None, None)
    x = given_x or found_x or found_y or default_x
    y = given_y or found_y or found_x or default_y
    if not (given_x or given_y or found_x or found_y or default_x):
        facts["warnings"].append(f"the input records no resolution; saved as {_DEFAULT_DPI} dpi (give --default-dpi)")
    x, y = x or _DEFAULT_DPI, y or _DEFAULT_DPI
    for value, axis, option in ((x, "horizontal", "xres"), (y, "vertical", "yres")):
        if not 1 <= value <= 65535:
            raise _PageFailure(f"the {axis} resolution of {value} dpi cannot be recorded (1 to 65535); give --{option}")
    return x, y


def _brightness(image):
    """The picture's pixels as keys (one number per colour) and a function giving the brightness
    of a key's colour (0 to 255, transparent pixels over white)."""
    if image.mode == "L":
        keys = np.asarray(image)
        return keys, float
    if image.mode in ("I", "I;16"):
        keys = np.asarray(image)
        return keys, lambda key: float(key) / 257
    rgba = np.ascontiguousarray(np.asarray(image.convert("RGBA")))
    keys = rgba.view(np.uint32)[..., 0]

    def brightness(key):
        red, green, blue, alpha = np.array([key], dtype=np.uint32).view(np.uint8)
        value = 0.299 * red + 0.587 * green + 0.114 * blue
        return value * alpha / 255 + 255 * (1 - alpha / 255)

    return keys, brightness


def _two_colour_rows(kind, image):
    """Packed black rows of a picture of at most two colours: the darker is black."""
    keys, brightness = _brightness(image)
    first = keys.flat[0] if keys.size else 0
    other = keys != first
    if not other.any():
        ink = ~other if keys.size and brightness(first) < 128 else other
    else:
        second = keys[other].flat[0]
        if np.any(other & (keys != second)):
            raise _PageFailure(f"{kind} has more than two colours; only bi-level pages can be migrated")
        ink = other if brightness(second) < brightness(first) else ~other
    return np.packbits(ink, axis=1, bitorder="big")


def _image_rows(kind, image):
    """The page's packed rows, 1 = black, padding bits 0."""
    width, height = image.size
    if image.mode == "1":
        rows = np.frombuffer(image.tobytes("raw", "1;I"), dtype=np.uint8).reshape(height, (width + 7) // 8)
        if width % 8 and rows.size:
            rows = rows.copy()
            rows[:, -1] &= _padding_mask(width)
        return rows
    if kind == "TIFF" and image.mode != "P":
        raise _PageFailure(f"TIFF page of mode {image.mode}; only bi-level (1-bit) TIFF pages can be migrated")
    return _two_colour_rows(kind, image)


def _more_images_follow(kind, image, data):
    if kind != "PBM" or not image.tile or image.tile[0][0] != "raw":
        return False
    end = image.tile[0][2] + image.size[1] * ((image.size[0] + 7) // 8)
    return data[end:].lstrip()[:1] == b"P"


# The bytes a pixel of Pillow's image and of the arrays made from it: the picture as loaded, an
# RGBA copy for the modes _brightness converts, two masks of a byte a pixel.
_BYTES_A_PIXEL = {"1": 1 + 2, "L": 1 + 2, "I": 4 + 2, "I;16": 2 + 2}
_CONVERTED_BYTES_A_PIXEL = 4 + 4 + 2


def _encode_page(job, settings, facts):
    data = _read_input(job, facts)
    kind, image = _open_image(data)
    with image:
        _select_page(kind, image, job, settings, facts)
        width, height = image.size
        facts["width"], facts["height"] = width, height
        _storable_size(width, height)
        dpi = _resolution(kind, image, settings, facts)
        _set_shape(facts, width, height, dpi)
        if _more_images_follow(kind, image, data):
            facts["warnings"].append("more images follow the first in this file; only the first is taken")
        packed = height * ((width + 7) // 8)
        pixels = width * height
        per_pixel = _BYTES_A_PIXEL.get(image.mode, _CONVERTED_BYTES_A_PIXEL)
        _check_memory(width, height, pixels * per_pixel + 3 * packed + (packed if settings.get("verify") else 0))
        try:
            image.load()
        except Exception as failure:  # noqa: BLE001 - Pillow's decoders raise many kinds
            raise _PageFailure(f"unreadable {kind}: {_worded(failure)}") from None
        rows = _image_rows(kind, image)
    encoded = kevo.encode(rows, width=width, dpi=dpi)

    def check(path):
        with open(path, "rb") as file:
            row = _first_difference(rows, kevo.decode(file.read(), packed=True), width)
        if row is not None:
            raise _PageFailure(f"the output read back differs from the input at row {row + 1} of {height}")

    _write_output(job["target"], [encoded], settings, facts, check if settings.get("verify") else None)


# Writing --------------------------------------------------------------------------------------


def _temporary_stem(name):
    raw = os.fsencode(name)
    if len(raw) <= _TEMP_STEM_BYTES:
        return name
    cut = _TEMP_STEM_BYTES
    while cut > 0 and raw[cut] & 0xC0 == 0x80:
        cut -= 1
    return os.fsdecode(raw[:cut])


def _create_temporary(folder, name):
    stem = _temporary_stem(name)
    while True:
        path = os.path.join(folder, f".{stem}.{secrets.token_hex(_TEMP_TOKEN_DIGITS // 2)}{_TEMP_SUFFIX}")
        try:
            return path, os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        except FileExistsError:
            continue


def _write_output(target, pieces, settings, facts, check=None):
    """Writes ``pieces`` to a temporary file beside ``target`` (beside the file a link names, so
    that the link stays), syncs it, runs ``check`` on it, and renames it into place."""
    real = os.path.realpath(target) if os.path.islink(target) else target
    folder, name = os.path.split(real)
    try:
        existing = os.stat(real)
    except FileNotFoundError:
        existing = None
    except OSError as failure:
        raise _PageFailure(f"cannot create the output file: {failure.strerror}") from None
    if existing is not None:
        if not stat.S_ISREG(existing.st_mode):
            raise _PageFailure(f"{target} exists and is not a regular file; it is left alone")
        if not os.access(real, os.W_OK):
            raise _PageFailure(f"{target}: cannot replace the output: Permission denied")
    try:
        temporary, descriptor = _create_temporary(folder, name)
    except OSError as failure:
        raise _PageFailure(f"cannot create the output file: {failure.strerror}") from None
    digest = hashlib.sha256()
    size = 0
    try:
        with open(descriptor, "wb") as file:
            for piece in pieces:
                file.write(piece)
                digest.update(piece)
                size += memoryview(piece).nbytes
            if existing is not None:
                os.fchmod(file.fileno(), stat.S_IMODE(existing.st_mode))
            file.flush()
            if settings.get("sync", True):
                os.fsync(file.fileno())
        if check is not None:
            check(temporary)
        os.replace(temporary, real)
    except BaseException as failure:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        if isinstance(failure, OSError):
            raise _PageFailure(f"cannot write the output: {failure.strerror}") from None
        raise
    if settings.get("sync", True):
        _sync_folder(folder)
    facts["outputBytes"] = size
    facts["outputSha256"] = digest.hexdigest()


def _sync_folder(folder):
    try:
        descriptor = os.open(folder or ".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        return
    try:
        os.fsync(descriptor)
    except OSError:
        pass
    finally:
        os.close(descriptor)


def remove_temporaries(jobs):
    """Removes the temporary files that a migration of ``jobs`` (this one or an earlier one that
    was cut short) left beside their outputs: files named ".OUTPUT.TOKEN.kevo-migrate". Returns
    how many it removed."""
    names = {}
    for job in jobs:
        folder, name = os.path.split(job["target"])
        names.setdefault(folder, set()).add(_temporary_stem(name))
    removed = 0
    for folder, stems in names.items():
        try:
            with os.scandir(folder) as listing:
                entries = [entry.name for entry in listing]
        except OSError:
            continue
        for entry in entries:
            if not (entry.startswith(".") and entry.endswith(_TEMP_SUFFIX)):
                continue
            stem, _, token = entry[1 : -len(_TEMP_SUFFIX)].rpartition(".")
            if stem in stems and len(token) == _TEMP_TOKEN_DIGITS and all(c in "0123456789abcdef" for c in token):
                try:
                    os.unlink(os.path.join(folder, entry))
                    removed += 1
                except OSError:
                    pass
    return removed


# ---------------------------------------------------------------------------------------------
# Running, on the client.


def _name_fields(name):
    """A name as report text, and the base64 of its bytes when they are not UTF-8 (else None)."""
    raw = os.fsencode(name)
    try:
        return raw.decode("utf-8"), None
    except UnicodeDecodeError:
        return raw.decode("utf-8", "replace"), base64.b64encode(raw).decode("ascii")


def _report_line(job, facts):
    shown_input, raw_input = _name_fields(job["input"])
    shown_output, raw_output = _name_fields(job["output"])
    line = {"input": shown_input, "output": shown_output}
    for field in REPORT_FIELDS[2:]:
        line[field] = facts[field]
    if job["page"] or facts.get("page"):
        line["page"] = job["page"] or facts["page"]
    if "rowsDecoded" in facts:
        line["rowsDecoded"] = facts["rowsDecoded"]
        line["rowsExact"] = facts["rowsExact"]
    if raw_input is not None:
        line["inputRaw"] = raw_input
    if raw_output is not None:
        line["outputRaw"] = raw_output
    return line


def _lost_batch(failure):
    """The facts of a page whose task ended with ``failure`` instead of results."""
    name = type(failure).__name__
    if failure is None:
        message = "not migrated: the connection to the scheduler was lost (run again with --skip-existing)"
    elif name == "KilledWorker":
        message = "every worker that ran this page died (too large for the workers' memory? see their logs)"
    elif name == "CancelledError":
        message = "the task was cancelled (the scheduler lost?)"
    else:
        message = f"the task failed: {_worded(failure)}"
    return {
        "status": "failed", "message": message, "width": None, "height": None, "xResolution": None,
        "yResolution": None, "inputBytes": 0, "outputBytes": 0, "seconds": 0.0, "warnings": [],
        "inputSha256": None, "outputSha256": None,
    }


class _Progress:
    """A progress bar on a terminal: pages done of all, the rate and the time left."""

    def __init__(self, total, stream):
        self.total = total
        self.stream = stream
        self.started = time.monotonic()
        self.shown = 0.0
        self.visible = False

    def update(self, done, failed, force=False):
        now = time.monotonic()
        if not force and now - self.shown < 0.1:
            return
        self.shown = now
        elapsed = max(now - self.started, 1e-9)
        rate = done / elapsed
        left = (self.total - done) / rate if rate > 0 else None
        columns = shutil.get_terminal_size((80, 24)).columns
        bar_width = max(10, min(30, columns - 60))
        filled = bar_width * done // self.total if self.total else bar_width
        text = (f"{_PROG}: [{'#' * filled}{'.' * (bar_width - filled)}] {done}/{self.total} pages, "
                f"{rate:.1f} pages/s, {_clock(left)} left")
        if failed:
            text += f", failed: {failed}"
        self.stream.write("\r\033[K" + text[: columns - 1])
        self.stream.flush()
        self.visible = True

    def clear(self):
        if self.visible:
            self.stream.write("\r\033[K")
            self.stream.flush()
            self.visible = False


def _clock(seconds):
    if seconds is None:
        return "--:--"
    seconds = int(seconds + 0.5)
    hours, rest = divmod(seconds, 3600)
    return f"{hours}:{rest // 60:02d}:{rest % 60:02d}" if hours else f"{rest // 60}:{rest % 60:02d}"


def _for_terminal(text, stream):
    if not stream.isatty():
        return text
    return "".join("?" if ord(c) < 0x20 or ord(c) == 0x7F else c for c in text)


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
    cluster = LocalCluster(
        n_workers=workers or len(os.sched_getaffinity(0)) or 1, threads_per_worker=1, processes=True, host="127.0.0.1",
        dashboard_address=None, silence_logs=logging.ERROR, memory_limit=memory_limit or "auto",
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
    carry "unsaid", for one message about them all). The pages
    go in batches of ``batch`` a task, or, when it is None, of up to 16 pages but no more than a
    quarter of what is left for each worker thread, so that the last tasks are short and no
    worker idles while another finishes a long one. At most a few tasks a worker thread wait at
    a time. A batch whose task failed as a whole (its workers died) runs again a page a task,
    so that only the page at fault fails."""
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
            if client.status not in ("running", "connecting", "newly-created"):
                # The scheduler is gone: every page not done yet fails, and a run with
                # --skip-existing finishes them.
                unfinished = pages + [job for batch in running.values() for job in batch] + retried[::-1]
                unfinished += waiting[::-1]
                for job in unfinished:
                    on_result(job, dict(_lost_batch(None), unsaid=True))
                return len(unfinished)
            if len(pages) > 1:
                retried.extend(reversed(pages))
                results = None
            else:
                results = [_lost_batch(failure)]
        future.release()
        if results is not None:
            for job, facts in zip(pages, results):
                on_result(job, facts)
        submit()
    return 0


def migrate(sources, target, *, to="png", scheduler=None, workers=None, memory_limit=None, report=None,
            skip_existing=False, verify=False, page=None, all_pages=False, xres=None, yres=None, default_dpi=None,
            png_level=None,
            sync=True, batch=None, log=None, quiet=False, progress=False):
    """Migrates the pages of ``sources`` (files and folders) into ``target`` and returns the
    report line of every page, in the order of the sources, as dicts of REPORT_FIELDS.

    ``to`` is png, tiff or pbm (from KEVO pages) or kevo (from PBM, PNG and TIFF pages; ``page``,
    ``all_pages``, ``xres``, ``yres`` and ``default_dpi`` (N, "NxM" or a pair) as for kevo
    encode; ``png_level`` is zlib's level for
    PNG, default 6 as in kevo decode). ``scheduler`` is the address of a
    dask scheduler or a distributed.Client; without it a local cluster of ``workers`` processes
    runs the pages (``memory_limit`` each, dask's default when None). ``report`` names a file
    for the report lines as the pages finish. ``skip_existing`` leaves outputs that exist alone;
    ``verify`` reads every output back and compares its pixels before it is renamed into place.
    ``batch`` pages go to one task (default: up to 16, fewer towards the end). Failures go to
    the stream ``log`` (none by default), and unless ``quiet`` also warnings and a summary;
    ``progress`` draws a bar there.

    Raises UsageError before anything runs for a wrong setting, no pages, or two pages that
    would be written to one output; RunError when the cluster, the target or the report fails.
    The local cluster's processes import the caller's main module again: a script that calls
    this without ``scheduler`` needs the usual ``if __name__ == "__main__":`` guard.
    """
    if to not in FORMATS:
        raise UsageError(f"unknown format '{to}' (png, tiff, pbm or kevo)")
    if to != "kevo" and (page or all_pages or xres or yres or default_dpi):
        raise UsageError("--page, --all-pages, --xres, --yres and --default-dpi go with --to kevo")
    default_dpi = _default_dpi(default_dpi)
    if page and all_pages:
        raise UsageError("--all-pages and --page exclude each other")
    for value, name, low, high in ((page, "page", 1, 65535), (xres, "xres", 1, 65535), (yres, "yres", 1, 65535),
                                   (workers, "workers", 1, 4096), (batch, "batch", 1, 100000),
                                   (png_level, "png-level", 0, 9)):
        if value is not None and not low <= value <= high:
            raise UsageError(f"--{name} must be {low} to {high}, not {value}")
    if png_level is not None and to != "png":
        raise UsageError("--png-level goes with --to png")
    jobs = plan(sources, target, to, all_pages=all_pages)
    _refuse_report_over_pages(report, jobs)
    report_file = None
    settings = {"to": to, "skip_existing": skip_existing, "verify": verify, "sync": sync, "page": page,
                "xres": xres, "yres": yres, "default_dpi": default_dpi, "png_level": png_level}
    lines = {}
    counts = {"ok": 0, "skipped": 0, "failed": 0}
    sizes = [0, 0]
    bar = _Progress(len(jobs), log) if progress and not quiet and log is not None else None
    report_error = []
    started = time.monotonic()

    def on_result(job, facts):
        unsaid = facts.pop("unsaid", False)
        line = _report_line(job, facts)
        lines[id(job)] = line
        counts[line["status"]] += 1
        if line["status"] == "ok":
            sizes[0] += line["inputBytes"]
            sizes[1] += line["outputBytes"]
        if log is not None:
            shown = []
            if line["status"] == "failed" and not unsaid:
                shown.append(f"{_PROG}: {_for_terminal(job['input'], log)}: {line['message']}\n")
            elif not quiet:
                shown += [f"{_PROG}: {_for_terminal(job['input'], log)}: warning: {w}\n" for w in line["warnings"]]
            if shown and bar is not None:
                bar.clear()
            log.write("".join(shown))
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
            _make_folders(target, jobs)
            if report is not None:
                try:
                    report_file = sys.stdout if report == "-" else open(report, "w", encoding="utf-8")
                except OSError as failure:
                    raise RunError(f"{report}: cannot create the report: {failure.strerror}") from None
            lost = _run(client, jobs, settings, batch, on_result)
            if lost and log is not None:
                if bar is not None:
                    bar.clear()
                log.write(f"{_PROG}: the connection to the scheduler was lost; {lost} of {len(jobs)} pages not "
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
        _summary(log, counts, sizes, len(jobs), time.monotonic() - started)
    if report_error:
        raise RunError(f"{report}: cannot write the report: {report_error[0]}")
    return [lines[id(job)] for job in jobs]


def _default_dpi(value):
    """--default-dpi's N or NxM (or a number or a pair) as an (x, y) pair, or None."""
    if value is None:
        return None
    if isinstance(value, str):
        parts = value.lower().split("x")
        valid = len(parts) in (1, 2) and all(part.isdigit() for part in parts)
        pair = tuple(int(part) for part in parts) if valid else ()
    else:
        pair = tuple(value) if isinstance(value, (tuple, list)) else (value,)
    if len(pair) == 1:
        pair *= 2
    if len(pair) != 2 or not all(isinstance(v, int) and 1 <= v <= 65535 for v in pair):
        raise UsageError(f"--default-dpi wants N or NxM, each a whole number from 1 to 65535, not '{value}'")
    return pair


def _summary(log, counts, sizes, total, seconds):
    text = f"{_PROG}: migrated {counts['ok']} of {total} page{'' if total == 1 else 's'}"
    if counts["ok"]:
        text += f", {sizes[0]} -> {sizes[1]} bytes ({100 * sizes[1] / sizes[0] if sizes[0] else 0:.1f}%)"
    text += f" in {seconds:.2f} s"
    if counts["skipped"]:
        text += f", {counts['skipped']} skipped"
    if counts["failed"]:
        text += f", {counts['failed']} failed"
    log.write(text + "\n")
    log.flush()


# ---------------------------------------------------------------------------------------------
# The command line.


def _parser():
    parser = argparse.ArgumentParser(
        prog=_PROG,
        description="Migrate trees of bi-level pages between KEVO and PNG, TIFF or PBM on a dask.distributed cluster.",
        epilog="Exit status: 0 every page migrated or skipped, 1 a page failed, 2 a wrong command line.",
    )
    parser.add_argument("sources", nargs="+", metavar="SOURCE", help="files and folders (walked) to migrate")
    parser.add_argument("-d", "--directory", required=True, metavar="TARGET",
                        help="the folder for the outputs, each at its source's path below it")
    parser.add_argument("--to", choices=sorted(FORMATS), default="png",
                        help="the format to write (default png); png, tiff and pbm from KEVO pages, kevo from PBM, PNG and TIFF")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="run on this dask scheduler (tcp://HOST:PORT)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="without --scheduler: the processes of the local cluster (default: the cores)")
    parser.add_argument("--memory-limit", metavar="SIZE",
                        help="without --scheduler: each local worker's memory limit, such as 2GB (default: dask's)")
    parser.add_argument("--report", metavar="FILE", help="write one JSON object a line per page to FILE ('-': standard output)")
    parser.add_argument("--skip-existing", action="store_true", help="leave outputs that exist alone (counted as skipped)")
    parser.add_argument("--verify", action="store_true",
                        help="read every output back and compare its pixels with the input's before it counts as done")
    parser.add_argument("--page", type=int, metavar="N", help="(--to kevo) take page N (1 = first) of a multi-page TIFF")
    parser.add_argument("--all-pages", action="store_true",
                        help="(--to kevo) write every page of a multi-page TIFF, as NAME-1.kevo ... (NAME-01 ... from 10 pages)")
    parser.add_argument("--xres", type=int, metavar="DPI", help="(--to kevo) the horizontal resolution to record")
    parser.add_argument("--yres", type=int, metavar="DPI", help="(--to kevo) the vertical resolution to record")
    parser.add_argument("--default-dpi", metavar="N|NxM",
                        help="(--to kevo) the resolution to record where the input records none (default 300, warned)")
    parser.add_argument("--png-level", type=int, metavar="N",
                        help=f"(--to png) zlib's level, 0 to 9 (default {_PNG_LEVEL}, that of kevo decode)")
    parser.add_argument("--batch", type=int, metavar="N", help="pages a task (default: up to 16, fewer towards the end)")
    parser.add_argument("--no-sync", action="store_true", help="do not wait for each output to reach the disk")
    parser.add_argument("-q", "--quiet", action="store_true", help="no warnings, progress bar or summary")
    return parser


def main(argv=None):
    """The command line; returns the exit status."""
    arguments = _parser().parse_args(argv)
    log = sys.stderr
    try:
        results = migrate(
            arguments.sources, arguments.directory, to=arguments.to, scheduler=arguments.scheduler,
            workers=arguments.workers, memory_limit=arguments.memory_limit, report=arguments.report,
            skip_existing=arguments.skip_existing, verify=arguments.verify, page=arguments.page,
            all_pages=arguments.all_pages, xres=arguments.xres, yres=arguments.yres,
            default_dpi=arguments.default_dpi, png_level=arguments.png_level, sync=not arguments.no_sync,
            batch=arguments.batch, log=log, quiet=arguments.quiet, progress=log.isatty(),
        )
    except UsageError as failure:
        log.write(f"{_PROG}: {failure}\nTry '{_PROG} --help' for more information.\n")
        return 2
    except RunError as failure:
        log.write(f"{_PROG}: {failure}\n")
        return 1
    except KeyboardInterrupt:
        log.write(f"\n{_PROG}: interrupted\n")
        return 130
    return 1 if any(line["status"] == "failed" for line in results) else 0


if __name__ == "__main__":
    # Through the package's module, not this __main__ one, so that the tasks name functions
    # that every worker can import as kevo.migrate.
    from kevo.migrate import main as _main

    sys.exit(_main())
