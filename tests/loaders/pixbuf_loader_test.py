#!/usr/bin/python3
"""The gdk-pixbuf loader in gdk-pixbuf itself, headless: through python3-gi, ctypes (for the C
calls with a NULL GError) and gdk-pixbuf-thumbnailer, with a loader cache made here for the
built module and the project's MIME type in a database of its own.

  pixbuf_loader_test.py MODULE QUERY_LOADERS KEVO MIME_XML REGRESSION_DIR CORPUS_DIR

Exits 77 (skipped) where python3-gi, gdk-pixbuf's introspection data, numpy or the thumbnailer
is missing."""
import ctypes
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

module, query_loaders, kevo, mime_xml, regression_dir, corpus_dir = sys.argv[1:7]
work = tempfile.mkdtemp(prefix="kevo-pixbuf-")

# The cache and the MIME database must be in place before gdk-pixbuf and GIO first look.
cache = os.path.join(work, "loaders.cache")
with open(cache, "w") as out:
    # The system's loaders (PNM for the test's own pages), then the one under test.
    subprocess.run([query_loaders], stdout=out, check=True)
    subprocess.run([query_loaders, module], stdout=out, check=True)
mime_dir = os.path.join(work, "share", "mime")
os.makedirs(os.path.join(mime_dir, "packages"))
shutil.copy(mime_xml, os.path.join(mime_dir, "packages"))
subprocess.run(["update-mime-database", mime_dir], check=True, stdout=subprocess.DEVNULL)
os.environ["GDK_PIXBUF_MODULE_FILE"] = cache
os.environ["XDG_DATA_DIRS"] = os.path.join(work, "share") + ":/usr/share"
os.environ["XDG_DATA_HOME"] = os.path.join(work, "data-home")  # nothing of the user's

try:
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, GLib
    import numpy
except (ImportError, ValueError) as missing:
    print("skipped:", missing)
    shutil.rmtree(work)
    sys.exit(77)
thumbnailer = shutil.which("gdk-pixbuf-thumbnailer")
if thumbnailer is None:
    print("skipped: gdk-pixbuf-thumbnailer is not installed")
    shutil.rmtree(work)
    sys.exit(77)

sanitized = os.environ.get("KEVO_SANITIZED") == "1"
PixbufError = GdkPixbuf.PixbufError


def path(name):
    return os.path.join(work, name)


def write_pbm(name, rows):
    """A raw PBM of the rows given as strings of '0' and '1' (1 is black)."""
    width = len(rows[0])
    data = bytearray()
    for row in rows:
        bits = row + "0" * (-width % 8)
        data += bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    with open(path(name), "wb") as out:
        out.write(b"P4\n%d %d\n" % (width, len(rows)) + bytes(data))
    return path(name)


def encode(pbm, name, *options):
    subprocess.run([kevo, "encode", "-q", *options, pbm, path(name)], check=True)
    return path(name)


def read_pbm(name):
    """A raw PBM as an array of 0 and 1, one a pixel."""
    with open(name, "rb") as data:
        content = data.read()
    fields, position = [], 0
    while len(fields) < 3:
        while content[position:position + 1].isspace():
            position += 1
        end = position
        while not content[end:end + 1].isspace():
            end += 1
        fields.append(content[position:end])
        position = end
    width, height = int(fields[1]), int(fields[2])
    packed = numpy.frombuffer(content, numpy.uint8, offset=position + 1).reshape(height, -1)
    return numpy.unpackbits(packed, axis=1)[:, :width]


def pixels(pixbuf):
    """A pixbuf's pixels as a height x width x 3 array."""
    assert pixbuf.get_n_channels() == 3 and not pixbuf.get_has_alpha()
    width, height, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
    data = numpy.frombuffer(pixbuf.get_pixels(), numpy.uint8)
    rows = numpy.zeros((height, stride), numpy.uint8)
    rows.flat[:data.size] = data  # the last row has no padding
    return rows[:, :width * 3].reshape(height, width, 3)


def painted(bits, colour0, colour1):
    """The RGB image of 0/1 bits in two colours."""
    return numpy.where(bits[:, :, None] == 1, numpy.array(colour1, numpy.uint8), numpy.array(colour0, numpy.uint8))


def set_palette(name, colour0, colour1):
    with open(name, "r+b") as page:
        page.seek(20)
        page.write(bytes(colour0) + b"\0" + bytes(colour1) + b"\0")


def peak_growth(action):
    """How much the process's peak resident size grows (bytes) while `action` runs."""
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    action()
    return (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024


def load_bytes(data, chunk):
    """Feeds a GdkPixbufLoader `chunk` bytes at a time: (pixbuf or None, GLib.Error or None, sizes told)."""
    loader = GdkPixbuf.PixbufLoader()
    sizes = []
    loader.connect("size-prepared", lambda _loader, width, height: sizes.append((width, height)))
    error = None
    try:
        for start in range(0, len(data), chunk):
            loader.write(data[start:start + chunk])
        loader.close()
    except GLib.Error as failure:
        error = failure
    return loader.get_pixbuf(), error, sizes


# A page of odd width with strokes that show any turn, mirror or shift.
PATTERN = ["".join("1" if (x * 7 + y * 3) % 11 < 4 or x == y else "0" for x in range(37)) for y in range(23)]


def make_hostile_pages():
    """The three pages every loader must refuse: a 46-byte file claiming the largest page, a
    real page cut short, a damaged stream."""
    with open(os.path.join(regression_dir, "huge-claimed-page"), "rb") as huge:
        claimed = huge.read(46)
    with open(path("huge.kevo"), "wb") as out:
        out.write(claimed)
    tall = ["".join("1" if (x + y) % 5 == 0 or y % 9 == 0 else "0" for x in range(64)) for y in range(400)]
    whole = encode(write_pbm("tall.pbm", tall), "tall.kevo")
    with open(whole, "rb") as data:
        content = data.read()
    with open(path("truncated.kevo"), "wb") as out:
        out.write(content[:len(content) // 2])
    shutil.copy(os.path.join(regression_dir, "tall-random-stream"), path("damaged.kevo"))
    return tall


class PixbufLoaderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pattern_pbm = write_pbm("pattern.pbm", PATTERN)
        cls.pattern = read_pbm(cls.pattern_pbm)
        cls.tall = make_hostile_pages()

    def test_corpus_pages_have_the_pixels_of_kevo_decode(self):
        pages = sorted(name for name in os.listdir(os.path.join(corpus_dir, "kevo")) if name.endswith(".kevo")) \
            if os.path.isdir(os.path.join(corpus_dir, "kevo")) else []
        if not pages:
            if os.environ.get("KEVO_REQUIRE_CORPUS") == "1":
                self.fail("no corpus in " + corpus_dir)
            self.skipTest("no corpus in " + corpus_dir)
        for name in pages:
            with self.subTest(page=name):
                source = os.path.join(corpus_dir, "kevo", name)
                subprocess.run([kevo, "decode", "-q", source, path("decoded.pbm")], check=True)
                black = read_pbm(path("decoded.pbm"))
                image = pixels(GdkPixbuf.Pixbuf.new_from_file(source))
                self.assertEqual(image.shape[:2], black.shape)
                # Two colours, the darker where kevo decode has black.
                brightness = image.astype(numpy.int32).sum(axis=2)
                darker = brightness == brightness.min()
                numpy.testing.assert_array_equal(darker, black == 1)

    def test_colours_resolution_and_a_bottom_up_page(self):
        colour0, colour1 = (250, 240, 200), (20, 40, 120)
        cases = [  # name, encode options, upright rows
            ("top-down.kevo", ["--xres", "200", "--yres", "100"], self.pattern),
            ("bottom-up.kevo", ["--xres", "200", "--yres", "100", "--orientation", "2"], self.pattern[::-1]),
        ]
        for name, options, upright in cases:
            with self.subTest(page=name):
                page = encode(self.pattern_pbm, name, *options)
                set_palette(page, colour0, colour1)
                pixbuf = GdkPixbuf.Pixbuf.new_from_file(page)
                numpy.testing.assert_array_equal(pixels(pixbuf), painted(upright, colour0, colour1))
                self.assertEqual((pixbuf.get_option("x-dpi"), pixbuf.get_option("y-dpi")), ("200", "100"))
                # Found by its content, under a name that says nothing.
                shutil.copy(page, path("no-name"))
                numpy.testing.assert_array_equal(pixels(GdkPixbuf.Pixbuf.new_from_file(path("no-name"))),
                                                 painted(upright, colour0, colour1))

    def test_file_info_comes_from_the_header_alone(self):
        # The 46-byte file cannot be decoded at all: its size is all there is.
        for name, size in (("huge.kevo", (29999, 65535)), ("damaged.kevo", (1, 4096))):
            with self.subTest(page=name):
                found, width, height = GdkPixbuf.Pixbuf.get_file_info(path(name))
                self.assertIsNotNone(found)
                self.assertEqual((found.get_name(), found.get_mime_types(), found.get_extensions()),
                                 ("kevo", ["image/x-kevo"], ["kevo"]))
                self.assertEqual((width, height), size)

    def test_loader_fed_a_byte_at_a_time_equals_one_write(self):
        page = encode(write_pbm("pattern.pbm", PATTERN), "pattern.kevo")
        with open(page, "rb") as data:
            content = data.read()
        whole, error, sizes = load_bytes(content, len(content))
        self.assertIsNone(error)
        bytewise, error, bytewise_sizes = load_bytes(content, 1)
        self.assertIsNone(error)
        self.assertEqual(sizes, [(37, 23)])
        self.assertEqual(bytewise_sizes, [(37, 23)])
        numpy.testing.assert_array_equal(pixels(bytewise), pixels(whole))
        numpy.testing.assert_array_equal(pixels(whole), painted(self.pattern, (255, 255, 255), (0, 0, 0)))

    def test_hostile_pages_are_errors(self):
        cases = [  # page, error of new_from_file
            ("huge.kevo", PixbufError.INSUFFICIENT_MEMORY),
            ("truncated.kevo", PixbufError.CORRUPT_IMAGE),
            ("damaged.kevo", PixbufError.CORRUPT_IMAGE),
        ]
        for name, code in cases:
            with self.subTest(page=name):
                with self.assertRaises(GLib.Error) as raised:
                    GdkPixbuf.Pixbuf.new_from_file(path(name))
                self.assertEqual((raised.exception.domain, raised.exception.code), ("gdk-pixbuf-error-quark", code))
        # The refused page costs next to nothing.
        if not sanitized:
            with open(path("huge.kevo"), "rb") as data:
                huge = data.read()
            growth = peak_growth(lambda: load_bytes(huge, 46))
            self.assertLess(growth, 50 << 20)
        # A loader shows only the exact rows of a page cut short, the rest in colour 0; of a
        # damaged page nothing.
        with open(path("truncated.kevo"), "rb") as data:
            partial, error, _ = load_bytes(data.read(), 4096)
        self.assertEqual(error.code, PixbufError.CORRUPT_IMAGE)
        shown = pixels(partial)[:, :, 0] == 0
        tall = numpy.array([[c == "1" for c in row] for row in self.tall])
        exact = next(y for y in range(len(tall)) if not (shown[y] == tall[y]).all() or not shown[y].any())
        self.assertGreater(exact, 0)
        self.assertFalse(shown[exact:].any(), "rows past the exact ones are not blank")
        with open(path("damaged.kevo"), "rb") as data:
            damaged, error, _ = load_bytes(data.read(), 4096)
        self.assertIsNone(damaged)
        self.assertEqual(error.code, PixbufError.CORRUPT_IMAGE)

    def test_kept_fuzz_inputs_load_or_fail_cleanly(self):
        for name in sorted(os.listdir(regression_dir)):
            with self.subTest(input=name):
                try:
                    pixbuf = GdkPixbuf.Pixbuf.new_from_file(os.path.join(regression_dir, name))
                    self.assertGreater(pixbuf.get_width() * pixbuf.get_height(), 0)
                except GLib.Error as error:
                    self.assertIn(error.domain, ("gdk-pixbuf-error-quark",))

    def test_c_calls_with_a_null_gerror(self):
        library = ctypes.CDLL("libgdk_pixbuf-2.0.so.0")
        library.gdk_pixbuf_new_from_file.restype = ctypes.c_void_p
        library.gdk_pixbuf_new_from_file.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
        library.gdk_pixbuf_loader_new.restype = ctypes.c_void_p
        library.gdk_pixbuf_loader_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p]
        library.gdk_pixbuf_loader_close.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        library.gdk_pixbuf_loader_get_pixbuf.restype = ctypes.c_void_p
        library.gdk_pixbuf_loader_get_pixbuf.argtypes = [ctypes.c_void_p]
        unref = ctypes.CDLL("libgobject-2.0.so.0").g_object_unref
        unref.argtypes = [ctypes.c_void_p]
        good = encode(self.pattern_pbm, "null-error.kevo")
        for name, loads in ((good, True), (path("huge.kevo"), False), (path("truncated.kevo"), False),
                            (path("damaged.kevo"), False), (path("pattern.pbm"), True)):
            with self.subTest(page=name):
                pixbuf = library.gdk_pixbuf_new_from_file(name.encode(), None)
                self.assertEqual(bool(pixbuf), loads)
                if pixbuf:
                    unref(pixbuf)
                with open(name, "rb") as data:
                    content = data.read()
                loader = library.gdk_pixbuf_loader_new()
                written = library.gdk_pixbuf_loader_write(loader, content, len(content), None)
                closed = library.gdk_pixbuf_loader_close(loader, None) if written else 0
                self.assertEqual(bool(written and closed), loads)
                unref(loader)

    def test_thumbnailer(self):
        page = ["1" * 150 + "0" * 150] * 200
        source = encode(write_pbm("large.pbm", page), "large.kevo")
        subprocess.run([thumbnailer, "-s", "256", source, path("thumbnail.png")], check=True)
        thumbnail = GdkPixbuf.Pixbuf.new_from_file(path("thumbnail.png"))
        self.assertEqual((thumbnail.get_width(), thumbnail.get_height()), (256, 171))
        image = pixels(thumbnail)
        self.assertEqual(tuple(image[85, 10]), (0, 0, 0))
        self.assertEqual(tuple(image[85, 245]), (255, 255, 255))
        # A refused page gives no thumbnail.
        refused = subprocess.run([thumbnailer, "-s", "256", path("huge.kevo"), path("refused.png")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertNotEqual(refused.returncode, 0)
        self.assertFalse(os.path.exists(path("refused.png")))


if __name__ == "__main__":
    try:
        unittest.main(argv=sys.argv[:1], verbosity=2)
    finally:
        shutil.rmtree(work)
