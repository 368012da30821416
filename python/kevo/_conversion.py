"""kevo.convert: one file into another through the kevo tool's own engine (kevo._engine)."""

import json
import os
import operator

from . import KevoError, _engine  # kevo/__init__.py imports this module once KevoError is made

# Settings that only encoding takes, and only decoding.
_ENCODE_ONLY = ("threshold", "page", "all_pages", "default_dpi", "xres", "yres", "orientation")
_DECODE_ONLY = ("salvage", "ocr", "text", "title")
_FORMATS = ("kevo", "pbm", "tiff", "tif", "png", "pdf")
_STATUS_FAILED, _STATUS_USAGE = "failed", "usage"


def _name(path, what):
    if isinstance(path, (str, bytes, os.PathLike)):
        name = os.fsencode(path)
        if not name:
            raise ValueError(f"{what} is an empty name")
        return name
    raise TypeError(f"{what} must be a path (str, bytes or os.PathLike), not {type(path).__name__}")


def _number(value, name, low, high):
    """An integer setting in [low, high] for the engine, -1 when not given."""
    if value is None:
        return -1
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not a bool")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not low <= number <= high:
        raise _usage(f"{name} wants a whole number from {low} to {high}, not {number}")
    return number


def _default_dpi(value):
    """default_dpi as the tool's --default-dpi text: N, (X, Y) or "NxM"."""
    if value is None:
        return None
    if isinstance(value, str):
        return value
    if isinstance(value, (tuple, list)) and len(value) == 2:
        return f"{_number(value[0], 'default_dpi', 1, 65535)}x{_number(value[1], 'default_dpi', 1, 65535)}"
    return str(_number(value, "default_dpi", 1, 65535))


def _text(value, name):
    if value is None or isinstance(value, str):
        return value
    raise TypeError(f"{name} must be a str, not {type(value).__name__}")


def _usage(message):
    """The KevoError of settings the tool refuses (its exit status 2)."""
    return KevoError._conversion(message, None, exit_status=2)


def _encodes(output, format):
    if format is not None:
        if not isinstance(format, str):
            raise TypeError(f"format must be a str, not {type(format).__name__}")
        if format.lower() not in _FORMATS:
            raise _usage(f"unknown format '{format}' (kevo, pbm, tiff, png or pdf)")
        return format.lower() == "kevo"
    return output.lower().endswith(b".kevo")


def _below(output, directory):
    """The folder ``directory`` as the engine takes it, refused unless ``output`` lies below it."""
    if directory is None:
        return b""
    folder = _name(directory, "directory")
    top, name = os.path.abspath(folder), os.path.abspath(output)
    if not name.startswith(top.rstrip(b"/") + b"/"):
        raise _usage(f"the output {os.fsdecode(output)} is not below the directory {os.fsdecode(folder)}")
    return folder


def _one(input, output, encode, settings, job_page=0):
    s = settings
    status, words, line = _engine.convert(
        input,
        output,
        encode,
        s["threshold"],
        s["page"],
        s["page_given"],
        job_page,
        s["default_dpi"],
        s["xres"],
        s["yres"],
        s["orientation"],
        s["format"],
        s["salvage"],
        s["sync"],
        s["skip_existing"],
        s["all_pages"],
        s["ocr"],
        s["text"],
        s["title"],
        s["directory"],
    )
    if status == _STATUS_USAGE:
        raise KevoError._conversion(os.fsdecode(words), None, exit_status=2)
    report = json.loads(line)
    if status == _STATUS_FAILED:
        raise KevoError._conversion(os.fsdecode(words), report)
    return report


def convert(
    input,
    output,
    *,
    threshold=None,
    page=None,
    all_pages=False,
    default_dpi=None,
    xres=None,
    yres=None,
    orientation=None,
    format=None,
    salvage=False,
    sync=True,
    skip_existing=False,
    ocr=None,
    text=None,
    title=None,
    directory=None,
):
    """Converts the file ``input`` into ``output`` exactly as ``kevo encode`` or ``kevo decode``
    would, with the same engine: the same bytes, output rules and words.

    ``input`` and ``output`` are paths (str, bytes or os.PathLike); ``"-"`` is standard input or
    output, as for the tool. The direction follows ``format``, or else the output's name: an
    output named ``.kevo`` (or ``format="kevo"``) encodes, anything else decodes.

    Returns the report line of ``kevo --report`` as a dict (``input``, ``output``, ``status``
    ("ok", or "skipped" with ``skip_existing``), ``message``, ``width``, ``height``,
    ``xResolution``, ``yResolution``, ``inputBytes``, ``outputBytes``, ``seconds``, ``warnings``,
    ``inputSha256``, ``outputSha256``, and where the tool gives them ``page``, ``rowsDecoded``,
    ``rowsExact``, ``inputRaw``, ``outputRaw``, and with ``ocr`` ``ocrWords`` and ``ocrConfidence``).
    A failure raises KevoError whose message is the
    tool's ("FILE: what went wrong", the line ``kevo:`` begins on standard error), with the
    failed report line as ``report`` and ``exit_status`` 1; settings that the tool refuses
    (exit status 2) raise KevoError with ``exit_status`` 2 and no report, before any file is
    touched. A wrong type raises TypeError.

    The settings are the tool's options of the same names:

    encoding (``kevo encode``)
      ``threshold`` (0 to 256): grey or colour inputs become bi-level, brightness below it black;
      ``page`` (from 1): that page of a multi-page TIFF (without it, or ``all_pages``, such a
      TIFF is refused); ``all_pages=True``: every page of a multi-page input, ``output`` being
      the NAME.kevo of the input whose pages become NAME-1.kevo ... (padded: NAME-01.kevo for
      ten pages or more); then a list of report lines is returned, one a page, and a page that
      failed raises KevoError once every page was tried (its ``reports`` holds every line).
      ``all_pages=True, page=N`` converts page N of such a run alone, to ``output`` (a name of
      ``page_outputs``), and its line carries ``page``. ``default_dpi`` (N, (X, Y) or "NxM"):
      the resolution recorded where the input records none; ``xres``, ``yres`` (1 to 65535):
      the resolution recorded instead of the input's; ``orientation`` (0 or 2).

    decoding (``kevo decode``)
      ``format``: "pbm", "tiff" (Group 4), "png" or "pdf", else the output's extension (.pbm,
      .tif, .tiff, .png, .pdf; PBM for a stream), another name being refused; a PDF is the page
      as ``kevo decode -f pdf -d`` writes it. ``ocr`` ("eng", "deu+eng": tesseract's
      languages, PDF outputs only): the page's words recognised and laid under its image as
      invisible text, ``ocrWords`` and ``ocrConfidence`` (0 to 100) in the line, a page without
      words warned; ``text`` ("txt", "hocr" or "alto", with ``ocr``): the words beside the PDF
      too, as NAME.txt, NAME.hocr or NAME.alto.xml. A build without text recognition refuses
      ``ocr`` with the words that say how to get it. ``title`` (a str, PDF outputs only, as
      ``--title`` of ``kevo decode -f pdf -d``): the PDF's title in its document information. ``salvage=True``: of a
      truncated or damaged file, the rows that decoded are written, the rest colour 0, and
      KevoError is raised all the same (the output exists; ``report`` has ``rowsDecoded`` and
      ``rowsExact``).

    both
      ``sync=False`` (``--no-sync``): the output is not waited for to reach the disk;
      ``skip_existing=True``: an output that exists is left alone and the line, status
      "skipped", describes it; ``directory`` (a path that ``output`` lies below): the job is one
      of ``kevo -d DIRECTORY``'s, whose folders missing from ``directory`` down to the output's
      are made as the output is written and taken away again when it fails (without it, the
      output's folder must exist, as for ``kevo decode INPUT OUTPUT``).
    """
    input_name, output_name = _name(input, "input"), _name(output, "output")
    encode = _encodes(output_name, format)
    given = {
        "threshold": threshold,
        "page": page,
        "all_pages": all_pages or None,
        "default_dpi": default_dpi,
        "xres": xres,
        "yres": yres,
        "orientation": orientation,
        "salvage": salvage or None,
        "ocr": ocr,
        "text": text,
        "title": title,
    }
    for name in _DECODE_ONLY if encode else _ENCODE_ONLY:
        if given[name] is not None:
            raise _usage(f"{name} goes with encoding" if name in _ENCODE_ONLY else f"{name} goes with decoding")
    if _number(orientation, "orientation", 0, 2) == 1:
        raise _usage("orientation is 0 or 2: the file records no other value")
    settings = {
        "threshold": _number(threshold, "threshold", 0, 256),
        "page": 1 if page is None else _number(page, "page", 1, 65535),
        "page_given": page is not None,
        "default_dpi": _default_dpi(default_dpi),
        "xres": _number(xres, "xres", 1, 65535),
        "yres": _number(yres, "yres", 1, 65535),
        "orientation": _number(orientation, "orientation", 0, 2),
        "format": None if format is None else format.lower(),
        "all_pages": bool(all_pages),
        "salvage": bool(salvage),
        "sync": bool(sync),
        "skip_existing": bool(skip_existing),
        "ocr": _text(ocr, "ocr"),
        "text": _text(text, "text"),
        "title": _text(title, "title"),
        "directory": _below(output_name, directory),
    }
    if not all_pages:
        return _one(input_name, output_name, encode, settings)
    if page is not None:  # one page of an all_pages run: the job's page, not --page
        job_page = settings["page"]
        settings["page"], settings["page_given"] = 1, False
        return _one(input_name, output_name, encode, settings, job_page=job_page)
    return _every_page(input_name, output_name, encode, settings)


def _every_page(input_name, output_name, encode, settings):
    reports, failure = [], None
    for job_page, page_output in _engine.page_outputs(input_name, output_name):
        try:
            reports.append(_one(input_name, page_output, encode, settings, job_page=job_page))
        except KevoError as error:
            reports.append(error.report)
            failure = failure or error
    if failure is not None:
        failure.reports = reports
        raise failure
    return reports


def page_outputs(input, output):
    """The jobs of ``kevo encode --all-pages`` for ``input`` whose output would be ``output``
    (NAME.kevo): a list of (page, name) pairs, page None and ``output`` itself for an input of
    one page (or one that cannot be read, whose conversion then says why). Names come back of
    the type ``output`` was given as (str or bytes)."""
    input_name, output_name = _name(input, "input"), _name(output, "output")
    as_bytes = isinstance(output, bytes)
    return [
        (page or None, name if as_bytes else os.fsdecode(name))
        for page, name in _engine.page_outputs(input_name, output_name)
    ]


def sidecar_name(output, text):
    """The name of the sidecar that ``convert(input, output, ocr=..., text=text)`` writes beside
    the PDF ``output``: its name less a .pdf extension, and .txt, .hocr or .alto.xml. Of the type
    ``output`` was given as (str or bytes); ValueError for another ``text``."""
    name = _engine.sidecar_name(_name(output, "output"), _text(text, "text") or "")
    return name if isinstance(output, bytes) else os.fsdecode(name)
