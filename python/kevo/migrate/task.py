"""The work of one page, on a worker: the task run_batch and what it calls."""

import hashlib
import io
import os
import secrets
import stat
import struct
import time
import zlib

import numpy as np

import kevo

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


class _PageFailure(Exception):
    """The reason one page failed, worded for the report."""


def run_batch(jobs, settings):
    """The task a worker runs: migrates the jobs of the batch in order and returns the facts of
    each, as dicts of report fields. A worker that has lost its scheduler (whose results can no
    longer reach the client) starts no further page: the list is shorter then."""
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


def blank_facts():
    """The facts of a page that failed before anything was known of it."""
    return {
        "status": "failed", "message": "", "width": None, "height": None, "xResolution": None,
        "yResolution": None, "inputBytes": 0, "outputBytes": 0, "seconds": 0.0, "warnings": [],
        "inputSha256": None, "outputSha256": None,
    }


def describe_existing(job, settings):
    """The facts of a page whose output exists, as --skip-existing reports it (status
    "skipped"), or of a failure to read them."""
    facts = blank_facts()
    try:
        _describe_skipped(job, settings, facts)
        facts["status"] = "skipped"
    except _PageFailure as failure:
        facts["message"] = str(failure)
    except Exception as failure:  # noqa: BLE001 - reported, as a page's fault is
        facts["message"] = _worded(failure)
    return facts


def is_temporary_of(entry, name):
    """Whether the file ``entry`` of a folder is a temporary file of the output ``name`` there."""
    return entry.startswith(f".{_temporary_stem(name)}.") and entry.endswith(_TEMP_SUFFIX)


def _run_job(job, settings):
    started = time.perf_counter()
    facts = blank_facts()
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
