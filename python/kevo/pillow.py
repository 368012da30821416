"""Pillow plugin for KEVO files: ``import kevo.pillow`` and Pillow opens and saves them.

Opening reads only the start of the file (the header and the stream's first bytes); the pixels
are decoded on ``load()``, and the file is closed then. A white-and-black page (either order)
opens as mode "1", any other palette as mode "P" with its two colours. ``im.info`` holds
``dpi`` and ``orientation``; a page stored bottom-up (orientation 2) also has the EXIF
Orientation that Pillow's own readers give (tag 274, 4: flipped top to bottom), so that
``ImageOps.exif_transpose`` shows it upright. Pillow's ``Image.MAX_IMAGE_PIXELS`` applies as
to its own formats (a warning above it, DecompressionBombError above twice it, on opening:
before any memory is taken for the pixels). A failed decode raises kevo.KevoError from ``load()``; with
``ImageFile.LOAD_TRUNCATED_IMAGES`` set, a truncated or damaged file loads instead, its rows
after the fault colour 0 (after damaged data, rows before the fault may be wrong too: see
KevoError.rows_exact).

Saving takes mode "1", or an "L", "P" or "RGB" image of at most two colours, and honours
``dpi=`` and ``orientation=`` (else those in ``im.info``, else 300 dpi and 0). The orientation
follows the image's EXIF Orientation where it has EXIF (``exif=``, else its own): 4 is stored
bottom-up, anything else upright, so that a page turned upright by ``exif_transpose`` is saved
upright and one opened and saved again keeps its orientation. Of two colours, the lighter is
colour 0 (in "P" the lower index), so that ink is colour 1.
"""

import warnings

import numpy as np
from PIL import Image, ImageFile, ImagePalette

import kevo

FORMAT = "KEVO"
EXTENSION = ".kevo"
MIME = "image/x-kevo"
# What a probe needs: the 28-byte header and the first bits of the stream.
_PROBE_SIZE = 64

_WHITE = (255, 255, 255)
_BLACK = (0, 0, 0)

# EXIF's Orientation tag and its value for rows stored bottom-up (row 0 at the bottom, column 0
# on the left: TIFF's BOTLEFT), which is what the format's orientation 2 says.
_EXIF_ORIENTATION = 0x0112
_EXIF_BOTTOM_UP = 4


def _accept(prefix):
    return prefix[:4] == kevo.MAGIC


def _set_mode(image, mode):
    # From Pillow 10 on, ``mode`` is a read-only property over ``_mode``.
    if hasattr(image, "_mode"):
        image._mode = mode
    else:
        image.mode = mode


class KevoImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "KEVO bi-level image"

    def _open(self):
        start = self.fp.read(_PROBE_SIZE)
        try:
            info = kevo.probe(start)
        except kevo.KevoError as failure:
            raise SyntaxError(f"not a KEVO file: {failure}") from failure
        self._size = (info["width"], info["height"])
        self.info["dpi"] = info["dpi"]
        self.info["orientation"] = info["orientation"]
        if info["orientation"] != 0:
            exif = Image.Exif()
            exif[_EXIF_ORIENTATION] = _EXIF_BOTTOM_UP
            self.info["exif"] = exif.tobytes()
        colour0, colour1 = info["palette"]
        if (colour0, colour1) == (_WHITE, _BLACK):
            mode, rawmode = "1", "1;I"  # a 1-bit is black
        elif (colour0, colour1) == (_BLACK, _WHITE):
            mode, rawmode = "1", "1"  # a 1-bit is white
        else:
            mode, rawmode = "P", "P;1"
            self.palette = ImagePalette.raw("RGB", bytes(colour0 + colour1))
        _set_mode(self, mode)
        self.tile = [(FORMAT, (0, 0) + self._size, 0, (rawmode,))]


# The byte of colour 0 and of colour 1 in Pillow's image memory, for each raw mode of _open.
_PIXEL_VALUES = {"1;I": (255, 0), "1": (0, 255), "P;1": (0, 1)}


def _shows_row_pointers():
    """Whether this Pillow shows its images' row pointers (``unsafe_ptrs``) without warning
    that it will stop: asked once, on import, where a warning filter changes nothing else."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        pointers = getattr(Image.core.new("1", (1, 1)), "unsafe_ptrs", None)
    return not caught and bool(pointers) and bool(dict(pointers).get("image"))


_SHOWS_ROW_POINTERS = _shows_row_pointers()


def _row_pointers(image, size):
    """The address of the row pointers of Pillow's image memory ``image`` when its pixels are
    one byte each and it is ``size``; None where this Pillow does not show them."""
    if not _SHOWS_ROW_POINTERS or image.mode not in ("1", "P") or image.size != size:
        return None
    return dict(image.unsafe_ptrs).get("image") or None


class KevoDecoder(ImageFile.PyDecoder):
    """Decodes the whole file at once: the stream has no boundaries to stop at part way.

    The rows go straight into Pillow's image memory, one byte per pixel, as they are decoded
    (through a packed copy where this Pillow does not show its image memory). A truncated or
    damaged file raises its KevoError, unless ImageFile.LOAD_TRUNCATED_IMAGES is set: then the
    rows decoded before the fault are kept and the rest are colour 0."""

    _pulls_fd = True

    def decode(self, buffer):
        data = self.fd.read()
        size = (self.state.xsize, self.state.ysize)
        rawmode = self.args[0]
        address = _row_pointers(self.im, size) if self.state.extents() == (0, 0) + size else None
        if address is None:
            failure = self._decode_through_packed_rows(data, rawmode)
        else:
            status, done, found = kevo._kevo.decode_pixels(data, address, *size, *_PIXEL_VALUES[rawmode])
            failure = None
            if found is None:  # the header itself failed: no rows, none wrong if it was cut short
                raise kevo.KevoError(status, rows_exact=status == kevo.Status.FILE_READ)
            if found != size:
                raise kevo.KevoError(kevo.Status.INVALID_ARGUMENT, "the file changed after it was opened")
            if status != kevo.Status.OK:
                failure = kevo._decode_failure(status, done, size[1])
        if failure is not None and not ImageFile.LOAD_TRUNCATED_IMAGES:
            raise failure
        return -1, 0 if failure is None else -2

    def _decode_through_packed_rows(self, data, rawmode):
        rows, width, failure = kevo._decode_packed(data, np.zeros)
        if rows is None:
            raise failure
        if (width, rows.shape[0]) != (self.state.xsize, self.state.ysize):
            raise kevo.KevoError(kevo.Status.INVALID_ARGUMENT, "the file changed after it was opened")
        self.set_as_raw(rows.tobytes(), rawmode)
        return failure


def _colours(image):
    """The image's colours (at most two), each as (pixel value, RGB)."""
    found = image.getcolors(2)
    if found is None:
        raise ValueError(f"cannot write a {image.mode} image of more than two colours as {FORMAT}")
    values = [value for _, value in found]
    if image.mode == "L":
        return [(v, (v, v, v)) for v in values]
    if image.mode == "RGB":
        return [(v, tuple(v)) for v in values]
    palette = image.getpalette("RGB") or []
    palette += [0] * (768 - len(palette))
    return [(v, tuple(palette[3 * v : 3 * v + 3])) for v in values]


def _lightness(rgb):
    red, green, blue = rgb
    return 299 * red + 587 * green + 114 * blue


def _bilevel(image):
    """The image as colour-1 pixels, and its palette: packed rows for mode "1" (with the
    width to pass to kevo.encode), a bool array for the others (width None)."""
    if image.mode == "1":
        rows = np.frombuffer(image.tobytes("raw", "1;I"), dtype=np.uint8)
        return rows.reshape(image.height, (image.width + 7) // 8), image.width, (_WHITE, _BLACK)
    if image.mode not in ("L", "P", "RGB"):
        raise OSError(f"cannot write mode {image.mode} as {FORMAT}")
    colours = _colours(image)
    if image.mode == "P":
        colours.sort(key=lambda colour: colour[0])
    else:
        colours.sort(key=lambda colour: -_lightness(colour[1]))
    pixels = np.asarray(image)
    if len(colours) == 2:
        (_, rgb0), (value1, rgb1) = colours
        ink = np.all(pixels == value1, axis=-1) if image.mode == "RGB" else pixels == value1
        return ink, None, (rgb0, rgb1)
    # One colour (or none): black is ink on white, any other colour is paper under black ink.
    rgb = colours[0][1] if colours else _WHITE
    if rgb == _BLACK:
        return np.ones(pixels.shape[:2], dtype=bool), None, (_WHITE, _BLACK)
    return np.zeros(pixels.shape[:2], dtype=bool), None, (rgb, _BLACK)


def _orientation(image, settings):
    """The orientation to record: ``orientation=``; else the EXIF Orientation of ``exif=`` or of
    the image's own EXIF (which ``exif_transpose`` clears as it turns the rows); else
    ``im.info["orientation"]``; else 0."""
    if "orientation" in settings:
        return settings["orientation"]
    exif = settings.get("exif")
    if exif is None and "exif" in image.info:
        exif = image.getexif()
    if isinstance(exif, bytes):
        parsed = Image.Exif()
        parsed.load(exif)
        exif = parsed
    if exif is not None:
        return 2 if exif.get(_EXIF_ORIENTATION) == _EXIF_BOTTOM_UP else 0
    return image.info.get("orientation", 0)


def _save(image, fp, filename):
    pixels, width, palette = _bilevel(image)
    settings = image.encoderinfo
    dpi = settings.get("dpi", image.info.get("dpi", (300, 300)))
    orientation = _orientation(image, settings)
    fp.write(kevo.encode(pixels, dpi=dpi, orientation=orientation, palette=palette, width=width))


Image.register_open(FORMAT, KevoImageFile, _accept)
Image.register_save(FORMAT, _save)
Image.register_extension(FORMAT, EXTENSION)
Image.register_mime(FORMAT, MIME)
Image.register_decoder(FORMAT, KevoDecoder)
