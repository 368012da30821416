"""KEVO bi-level images: bytes in, numpy arrays out, and back.

>>> import kevo
>>> pixels = kevo.decode(open("page.kevo", "rb").read())   # (height, width) bool, True = colour 1
>>> data = kevo.encode(pixels, dpi=(300, 300))             # the same file's bytes

Every function works on bytes-like objects, keeps nothing between calls and lets go of the GIL
while it codes, so threads decode and encode side by side. Every failure raises KevoError.
``import kevo.pillow`` adds the format to Pillow.
"""

import numpy as np

from . import _kevo

__all__ = ["KevoError", "probe", "decode", "encode", "WHITE_BLACK", "MAGIC"]

__version__ = "0.1.0"

#: The first four bytes of every KEVO file.
MAGIC = b"QBVX"

#: The usual palette: colour 0 white, colour 1 black, so that a True pixel is ink.
WHITE_BLACK = ((255, 255, 255), (0, 0, 0))

_OK = _kevo.OK
_INVALID_ARGUMENT = _kevo.ERROR_INVALID_ARGUMENT
_BUFFER_TOO_SMALL = _kevo.ERROR_BUFFER_TOO_SMALL
_INT32_MAX = 2**31 - 1


class KevoError(ValueError):
    """A failure of the codec. ``status`` is the C interface's status number (negative); the
    message is the kevo tool's wording for it, with what went wrong where there is more to say.
    ``rows`` is how many rows at the top of the image a failed decode got right."""

    def __init__(self, status, detail=None, rows=0):
        text = _kevo.status_text(status)
        super().__init__(f"{text}: {detail}" if detail else text)
        self.status = status
        self.rows = rows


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
    if status != _OK:
        raise KevoError(status)
    return _info_dict(fields)


def _decode_packed(data, new_rows):
    """Decodes ``data`` into packed rows that ``new_rows(shape, dtype=...)`` makes (numpy.empty,
    numpy.zeros). Returns the rows, the image's width and the KevoError of a failed decode, or
    None: after a failure the error's ``rows`` rows at the top are decoded and the others are as
    ``new_rows`` made them; rows and width are None when the header itself is bad."""
    status, fields = _kevo.probe(data)
    if status != _OK:
        return None, None, KevoError(status)
    width, height = fields[0], fields[1]
    row_bytes = (width + 7) // 8
    rows = new_rows((height, row_bytes), dtype=np.uint8)
    status, decoded, done = _kevo.decode_into(data, rows, row_bytes)
    if status != _OK:
        return rows, width, KevoError(status, f"{done} of {height} rows decoded" if done else None, rows=done)
    if decoded[:2] != (width, height):  # a bytearray that another thread changed meanwhile
        return rows, width, KevoError(_INVALID_ARGUMENT, "the bytes changed while they were decoded")
    return rows, width, None


def decode(data, *, packed=False):
    """Decodes the image in ``data``.

    Returns a bool array of shape (height, width), True where a pixel is colour 1; with
    ``packed=True`` the rows as they are coded: uint8 of shape (height, ceil(width / 8)), most
    significant bit first (``numpy.packbits(..., axis=1, bitorder="big")``), padding bits 0.
    """
    rows, width, failure = _decode_packed(data, np.empty)
    if failure is not None:
        raise failure
    if packed:
        return rows
    return np.unpackbits(rows, axis=1, count=width).view(bool)


def _pair(value, name):
    try:
        first, second = value
        return int(round(first)), int(round(second))
    except (TypeError, ValueError, OverflowError) as failure:
        raise KevoError(_INVALID_ARGUMENT, f"{name} must be two numbers, not {value!r}") from failure


def _palette_bytes(palette):
    try:
        colours = [tuple(int(channel) for channel in colour) for colour in palette]
    except (TypeError, ValueError, OverflowError) as failure:
        raise KevoError(_INVALID_ARGUMENT, f"palette must be two RGB colours, not {palette!r}") from failure
    if len(colours) != 2 or any(len(c) != 3 or not all(0 <= v <= 255 for v in c) for c in colours):
        raise KevoError(_INVALID_ARGUMENT, f"palette must be two RGB colours of 0 to 255, not {palette!r}")
    return bytes(colours[0] + colours[1])


def _packed_rows(image, width):
    """The packed rows of ``image`` as one C-contiguous uint8 array, and the width."""
    if width is None:
        pixels = np.asarray(image)
        if pixels.ndim != 2:
            raise KevoError(_INVALID_ARGUMENT, f"the pixels must be a 2-D array, not {pixels.ndim}-D")
        if pixels.dtype.kind not in "biuf":
            raise KevoError(_INVALID_ARGUMENT, f"the pixels must be bool or numbers, not {pixels.dtype}")
        if pixels.dtype != bool:
            pixels = pixels != 0
        return np.ascontiguousarray(np.packbits(pixels, axis=1, bitorder="big")), pixels.shape[1]

    width = int(width)
    if not 0 <= width <= _INT32_MAX:
        raise KevoError(_INVALID_ARGUMENT, f"width must be 0 or more, not {width}")
    row_bytes = (width + 7) // 8
    if isinstance(image, np.ndarray):
        rows = image
    else:
        rows = np.frombuffer(memoryview(image).cast("B"), dtype=np.uint8)
    if rows.dtype != np.uint8:
        raise KevoError(_INVALID_ARGUMENT, f"packed rows must be uint8, not {rows.dtype}")
    if rows.ndim == 1:
        if row_bytes == 0 or rows.size % row_bytes:
            raise KevoError(_INVALID_ARGUMENT, f"{rows.size} bytes are not whole rows of {row_bytes} bytes")
        rows = rows.reshape(-1, row_bytes)
    if rows.ndim != 2:
        raise KevoError(_INVALID_ARGUMENT, f"packed rows must be 1-D or 2-D, not {rows.ndim}-D")
    if rows.shape[1] < row_bytes:
        raise KevoError(
            _BUFFER_TOO_SMALL, f"rows of {rows.shape[1]} bytes cannot hold {width} pixels ({row_bytes} bytes)"
        )
    return np.ascontiguousarray(rows), width


def encode(image, *, dpi=(300, 300), orientation=0, palette=WHITE_BLACK, width=None):
    """Encodes a bi-level image and returns the file's bytes.

    ``image`` is a 2-D array of bool or numbers (non-zero is colour 1), or, with ``width=``, packed
    rows: uint8 of shape (height, at least ceil(width / 8)), most significant bit first, or the
    same rows back to back in a bytes-like object. ``dpi`` is the (x, y) resolution to record,
    ``orientation`` 0 or 2 (any non-zero value is stored as 2), ``palette`` colour 0 and colour 1
    as RGB tuples. The bytes are those the kevo tool writes for the same pixels and settings.
    """
    rows, width = _packed_rows(image, width)
    xres, yres = _pair(dpi, "dpi")
    height = rows.shape[0]
    if width > _INT32_MAX or height > _INT32_MAX:
        raise KevoError(_INVALID_ARGUMENT, f"an image of {width} x {height} pixels")
    for value in (xres, yres):
        if not 0 <= value <= _INT32_MAX:
            raise KevoError(_INVALID_ARGUMENT, f"a resolution of {value} dpi")
    try:
        orientation = int(orientation)
    except (TypeError, ValueError, OverflowError) as failure:
        raise KevoError(_INVALID_ARGUMENT, f"orientation must be a number, not {orientation!r}") from failure
    if not -(2**31) <= orientation <= _INT32_MAX:
        orientation = 2
    status, data = _kevo.encode(
        rows, rows.shape[1], width, height, xres, yres, orientation, _palette_bytes(palette)
    )
    if status != _OK:
        raise KevoError(status)
    return data
