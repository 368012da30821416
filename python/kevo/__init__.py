"""KEVO bi-level images: bytes in, numpy arrays out, and back.

>>> import kevo
>>> pixels = kevo.decode(open("page.kevo", "rb").read())   # (height, width) bool, True = colour 1
>>> data = kevo.encode(pixels, dpi=(300, 300))             # the same file's bytes

Every function works on bytes-like objects, keeps nothing between calls and lets go of the GIL
while it codes, so threads decode and encode side by side. An argument of the wrong type raises
TypeError; every other failure raises KevoError (a ValueError). ``import kevo.pillow`` adds the
format to Pillow.

``kevo.convert(input, output, **settings)`` converts files as the kevo tool does, with its own
engine: the same bytes, output rules, report line and words.
"""

import enum
import numbers
import operator

import numpy as np

from . import _kevo

__all__ = [
    "KevoError",
    "Status",
    "probe",
    "decode",
    "encode",
    "transcode_to_g4",
    "convert",
    "page_outputs",
    "sidecar_name",
    "WHITE_BLACK",
    "MAGIC",
    "MAX_WIDTH",
    "MAX_HEIGHT",
]

__version__ = _kevo.__version__

#: The first bytes of every KEVO file.
MAGIC = _kevo.MAGIC

#: The largest width a file may have, and the largest height that encode accepts.
MAX_WIDTH = _kevo.MAX_WIDTH
MAX_HEIGHT = _kevo.MAX_HEIGHT

#: The usual palette: colour 0 white, colour 1 black, so that a True pixel is ink.
WHITE_BLACK = ((255, 255, 255), (0, 0, 0))

#: The C interface's statuses (``KEVO_OK`` and ``KEVO_ERROR_*`` of kevo/kevo.h, named here
#: without the prefix): ``Status.OK`` is 1, every failure negative. ``KevoError.status`` is one.
Status = enum.IntEnum("Status", _kevo.STATUSES, module=__name__)

_INT32_MAX = 2**31 - 1


def _status(value):
    try:
        return Status(value)
    except ValueError:  # a status this package does not know yet: keep the number
        return value


class KevoError(ValueError):
    """A failure of the codec. ``status`` is its ``Status``; the message is the kevo tool's
    wording for it, with what went wrong where there is more to say.

    After a failed decode, ``rows`` is how many rows at the top of the image were decoded
    before the failure. ``rows_exact`` is True only when the file was cut short
    (``Status.FILE_READ``): then those rows are exact. After damaged data
    (``Status.BAD_STREAM``) the damage is found only some rows after it, so the rows before
    the failure may be wrong too.

    From ``convert``: the message is the kevo tool's ("FILE: what went wrong"), ``status`` is
    None, ``exit_status`` the tool's (1 a file failed, 2 settings it refuses), ``report`` the
    failed job's report line (a dict; None for exit status 2) and, with ``all_pages``,
    ``reports`` every page's line."""

    report = None
    reports = None
    exit_status = 1

    def __init__(self, status, detail=None, rows=0, rows_exact=False):
        text = _kevo.status_text(status)
        super().__init__(f"{text}: {detail}" if detail else text)
        self.status = _status(status)
        self.rows = rows
        self.rows_exact = rows_exact

    @classmethod
    def _conversion(cls, message, report, exit_status=1):
        error = cls.__new__(cls)
        ValueError.__init__(error, message)
        error.status, error.report, error.exit_status = None, report, exit_status
        error.rows = (report or {}).get("rowsDecoded", 0)
        error.rows_exact = (report or {}).get("rowsExact", False)
        return error

    def __reduce__(self):
        # Whole across processes (multiprocessing, dask.distributed): the message as it was.
        if self.status is None:
            return _restored_conversion_error, (str(self), self.report, self.reports, self.exit_status)
        return _restored_error, (int(self.status), str(self), self.rows, self.rows_exact)


def _restored_error(status, message, rows, rows_exact):
    error = KevoError.__new__(KevoError)
    ValueError.__init__(error, message)
    error.status, error.rows, error.rows_exact = _status(status), rows, rows_exact
    return error


def _restored_conversion_error(message, report, reports, exit_status):
    error = KevoError._conversion(message, report, exit_status)
    error.reports = reports
    return error


def _decode_failure(status, rows, height):
    """The KevoError of a decode that stopped after ``rows`` of ``height`` rows."""
    if status == Status.FILE_READ:
        return KevoError(status, f"{rows} of {height} rows exact", rows=rows, rows_exact=True)
    if status == Status.BAD_STREAM:
        detail = f"{rows} of {height} rows decoded before the damage was found; rows before it may be wrong too"
        return KevoError(status, detail, rows=rows)
    return KevoError(status, f"{rows} of {height} rows decoded" if rows else None, rows=rows)


def _info_dict(fields):
    width, height, xres, yres, orientation, palette = fields
    return {
        "width": width,
        "height": height,
        "dpi": (xres, yres),
        "orientation": orientation,
        "palette": (tuple(palette[0:3]), tuple(palette[3:6])),
    }


def probe(data):
    """Describes the image in ``data`` without decoding it: a dict of ``width``, ``height``,
    ``dpi`` (x, y), ``orientation`` (0, or 2 for a page stored bottom-up) and ``palette``
    (colour 0 and colour 1 as RGB tuples)."""
    status, fields = _kevo.probe(data)
    if status != Status.OK:
        raise KevoError(status)
    return _info_dict(fields)


def transcode_to_g4(data):
    """The page in ``data`` as CCITT Group 4 (T.6) code, without decoding it to pixels: a pair of
    the code (bytes: the one strip of a Group 4 TIFF with FillOrder 1 and RowsPerStrip the page's
    height, or the data of a PDF image under ``/CCITTFaxDecode`` with ``/K -1``; 0 is colour 0,
    white in the code) and the ``probe`` dict, whose palette tells the colours of the code's bits.
    The code is byte for byte what libtiff's Group 4 encoder writes for the decoded rows. A
    truncated or damaged page raises ``KevoError`` as ``decode`` would."""
    status, code, fields = _kevo.transcode_to_g4(data)
    if status != Status.OK:
        raise KevoError(status)
    return code, _info_dict(fields)


def _limit(max_pixels):
    if max_pixels is None:
        return None
    if isinstance(max_pixels, bool):
        raise TypeError("max_pixels must be an integer or None, not a bool")
    try:
        limit = operator.index(max_pixels)
    except TypeError:
        raise TypeError(f"max_pixels must be an integer or None, not {type(max_pixels).__name__}") from None
    if limit < 0:
        raise KevoError(Status.INVALID_ARGUMENT, f"max_pixels must be 0 or more, not {limit}")
    return limit


def _decode_packed(data, new_rows, max_pixels=None):
    """Decodes ``data`` into packed rows that ``new_rows(shape, dtype=...)`` makes (numpy.empty,
    numpy.zeros). Returns the rows, the image's width and the KevoError of a failed decode, or
    None: after a failure the error's ``rows`` rows at the top are decoded and the others are as
    ``new_rows`` made them; rows and width are None when the header itself is bad or the image
    has more than ``max_pixels`` pixels (checked before anything is allocated)."""
    status, fields = _kevo.probe(data)
    if status != Status.OK:  # no rows decoded; none wrong when the header is cut short
        return None, None, KevoError(status, rows_exact=status == Status.FILE_READ)
    width, height = fields[0], fields[1]
    if max_pixels is not None and width * height > max_pixels:
        detail = f"{width} x {height} pixels are more than max_pixels={max_pixels}"
        return None, None, KevoError(Status.TOO_LARGE, detail)
    row_bytes = (width + 7) // 8
    rows = new_rows((height, row_bytes), dtype=np.uint8)
    status, decoded, done = _kevo.decode_into(data, rows, row_bytes)
    if status != Status.OK:
        return rows, width, _decode_failure(status, done, height)
    if decoded[:2] != (width, height):  # a bytearray that another thread changed meanwhile
        return rows, width, KevoError(Status.INVALID_ARGUMENT, "the bytes changed while they were decoded")
    return rows, width, None


def decode(data, *, packed=False, max_pixels=None):
    """Decodes the image in ``data``.

    Returns a bool array of shape (height, width), True where a pixel is colour 1; with
    ``packed=True`` the rows as they are coded: uint8 of shape (height, ceil(width / 8)), most
    significant bit first (``numpy.packbits(..., axis=1, bitorder="big")``), padding bits 0.

    ``max_pixels`` (an integer) refuses an image of more pixels than that with a KevoError
    (``Status.TOO_LARGE``, as the C API's limit gives) before any memory is taken for it: a few
    bytes can describe a page of 29999 x 65535 pixels, so set it wherever the bytes come from
    others.
    """
    rows, width, failure = _decode_packed(data, np.empty, _limit(max_pixels))
    if failure is not None:
        raise failure
    if packed:
        return rows
    return np.unpackbits(rows, axis=1, count=width).view(bool)


def _integer(value, name):
    """``value`` as an int: integers only (numpy's too), so that 8.7 or "8" is never taken for 8."""
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def _pair(value, name):
    """A pair of numbers (floats are rounded), as two ints."""
    if isinstance(value, (str, bytes)) or not hasattr(value, "__len__") or not hasattr(value, "__getitem__"):
        raise TypeError(f"{name} must be a pair of numbers, not {type(value).__name__}")
    if len(value) != 2:
        raise KevoError(Status.INVALID_ARGUMENT, f"{name} must be two numbers, not {len(value)}")
    pair = []
    for number in value:
        if not isinstance(number, numbers.Real):  # int, float, numpy's, fractions (a TIFF's resolution)
            raise TypeError(f"{name} must be a pair of numbers, not of {type(number).__name__}")
        try:
            pair.append(int(round(number)))
        except (ValueError, OverflowError):
            raise KevoError(Status.INVALID_ARGUMENT, f"{name} must be finite numbers, not {value!r}") from None
    return pair


def _palette_bytes(palette):
    try:
        colours = [list(colour) for colour in palette]
    except TypeError:
        raise TypeError(f"palette must be two RGB colours, not {type(palette).__name__}") from None
    channels = [_integer(channel, "a palette's channel") for colour in colours for channel in colour]
    if len(colours) != 2 or any(len(c) != 3 for c in colours) or not all(0 <= v <= 255 for v in channels):
        raise KevoError(Status.INVALID_ARGUMENT, f"palette must be two RGB colours of 0 to 255, not {palette!r}")
    return bytes(channels)


def _packed_rows(image, width):
    """The packed rows of ``image`` as one C-contiguous uint8 array, and the width."""
    if width is None:
        pixels = np.asarray(image)
        if pixels.dtype.kind not in "biuf":
            raise TypeError(f"the pixels must be bool or numbers, not {pixels.dtype} ({type(image).__name__})")
        if pixels.ndim != 2:
            raise KevoError(Status.INVALID_ARGUMENT, f"the pixels must be a 2-D array, not {pixels.ndim}-D")
        if pixels.dtype != bool:
            pixels = pixels != 0
        return np.ascontiguousarray(np.packbits(pixels, axis=1, bitorder="big")), pixels.shape[1]

    width = _integer(width, "width")
    if not 0 <= width <= _INT32_MAX:
        raise KevoError(Status.INVALID_ARGUMENT, f"width must be 0 or more, not {width}")
    row_bytes = (width + 7) // 8
    if isinstance(image, np.ndarray):
        rows = image
    else:
        rows = np.frombuffer(memoryview(image).cast("B"), dtype=np.uint8)
    if rows.dtype != np.uint8:
        raise TypeError(f"packed rows must be uint8, not {rows.dtype}")
    if rows.ndim == 1:
        if row_bytes == 0 or rows.size % row_bytes:
            raise KevoError(Status.INVALID_ARGUMENT, f"{rows.size} bytes are not whole rows of {row_bytes} bytes")
        rows = rows.reshape(-1, row_bytes)
    if rows.ndim != 2:
        raise KevoError(Status.INVALID_ARGUMENT, f"packed rows must be 1-D or 2-D, not {rows.ndim}-D")
    if rows.shape[1] < row_bytes:
        raise KevoError(
            Status.BUFFER_TOO_SMALL, f"rows of {rows.shape[1]} bytes cannot hold {width} pixels ({row_bytes} bytes)"
        )
    return np.ascontiguousarray(rows), width


def encode(image, *, dpi=(300, 300), orientation=0, palette=WHITE_BLACK, width=None):
    """Encodes a bi-level image and returns the file's bytes.

    ``image`` is a 2-D array of bool or numbers (non-zero is colour 1), or, with ``width=`` (an
    integer), packed rows: uint8 of shape (height, at least ceil(width / 8)), most significant
    bit first, or the same rows back to back in a bytes-like object. ``dpi`` is the (x, y)
    resolution to record (numbers, rounded), ``orientation`` an integer, 0 or 2 (any non-zero
    value is stored as 2), ``palette`` colour 0 and colour 1 as RGB tuples of integers. The
    bytes are those the kevo tool writes for the same pixels and settings.

    An argument of the wrong type (``width=8.7``, ``dpi=300``, ``None`` for the image) raises
    TypeError; a value the format cannot hold raises KevoError.
    """
    rows, width = _packed_rows(image, width)
    xres, yres = _pair(dpi, "dpi")
    orientation = _integer(orientation, "orientation")
    palette_bytes = _palette_bytes(palette)
    height = rows.shape[0]
    if width > _INT32_MAX or height > _INT32_MAX:
        raise KevoError(Status.INVALID_ARGUMENT, f"an image of {width} x {height} pixels")
    for value in (xres, yres):
        if not 0 <= value <= _INT32_MAX:
            raise KevoError(Status.INVALID_ARGUMENT, f"a resolution of {value} dpi")
    if not -(2**31) <= orientation <= _INT32_MAX:
        orientation = 2
    status, data = _kevo.encode(rows, rows.shape[1], width, height, xres, yres, orientation, palette_bytes)
    if status != Status.OK:
        raise KevoError(status)
    return data


from ._conversion import convert, page_outputs, sidecar_name  # noqa: E402  (KevoError first: it raises one)
