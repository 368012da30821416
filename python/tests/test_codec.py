"""kevo.probe, kevo.decode and kevo.encode on arrays, packed rows and the corpus files."""

import importlib.metadata
import io
import pickle
import re
import resource
import shutil
import subprocess
import tracemalloc
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from PIL import Image

import kevo

from conftest import ROOT

NOT_KEVO = kevo.Status.NOT_KEVO
INVALID_ARGUMENT = kevo.Status.INVALID_ARGUMENT
BUFFER_TOO_SMALL = kevo.Status.BUFFER_TOO_SMALL
FILE_READ = kevo.Status.FILE_READ
BAD_DIMENSIONS = kevo.Status.BAD_DIMENSIONS
BAD_STREAM = kevo.Status.BAD_STREAM


def random_pixels(height, width, density=0.3, seed=1):
    return np.random.default_rng(seed).random((height, width)) < density


def text_like(height, width):
    """Horizontal strokes and blocks: long runs, like a page, unlike noise."""
    pixels = np.zeros((height, width), dtype=bool)
    for y in range(2, height - 3, 7):
        for x in range((y * 13) % 11, width - 5, 17):
            pixels[y : y + 3, x : x + 5 + (x % 7)] = True
    return pixels


class TestRoundTrip:
    @pytest.mark.parametrize(
        "height, width",
        [(1, 1), (1, 7), (3, 8), (5, 9), (40, 63), (17, 64), (9, 65), (2, 1000), (300, 1), (0, 5), (5, 0), (0, 0)],
    )
    def test_pixels_come_back(self, height, width):
        for pixels in (random_pixels(height, width), text_like(height, width)):
            data = kevo.encode(pixels)
            assert data[:4] == kevo.MAGIC
            out = kevo.decode(data)
            assert out.dtype == bool and out.shape == (height, width)
            np.testing.assert_array_equal(out, pixels)

    def test_packed_rows_match_numpy_packbits(self):
        pixels = random_pixels(33, 77, seed=2)
        packed = kevo.decode(kevo.encode(pixels), packed=True)
        assert packed.dtype == np.uint8 and packed.shape == (33, 10)
        np.testing.assert_array_equal(packed, np.packbits(pixels, axis=1, bitorder="big"))

    def test_packed_input_gives_the_same_file(self):
        pixels = random_pixels(20, 45, seed=3)
        packed = np.packbits(pixels, axis=1, bitorder="big")
        expected = kevo.encode(pixels)
        assert kevo.encode(packed, width=45) == expected
        assert kevo.encode(packed.tobytes(), width=45) == expected
        assert kevo.encode(bytearray(packed.tobytes()), width=45) == expected

    def test_padding_bits_and_wider_rows_are_ignored(self):
        pixels = random_pixels(12, 21, seed=4)
        expected = kevo.encode(pixels)
        packed = np.packbits(pixels, axis=1, bitorder="big")
        dirty = packed.copy()
        dirty[:, -1] |= 0x07  # the three bits after pixel 20
        wide = np.full((12, 8), 0xFF, dtype=np.uint8)
        wide[:, :3] = packed
        assert kevo.encode(dirty, width=21) == expected
        assert kevo.encode(wide, width=21) == expected

    def test_any_non_zero_number_is_colour_1(self):
        pixels = random_pixels(10, 30, seed=5)
        expected = kevo.encode(pixels)
        values = np.where(pixels, 7, 0)
        for dtype in (np.uint8, np.int16, np.int64, np.float32):
            assert kevo.encode(values.astype(dtype)) == expected
        assert kevo.encode(np.where(pixels, -1, 0)) == expected
        assert kevo.encode(pixels.tolist()) == expected

    def test_views_that_are_not_contiguous(self):
        pixels = random_pixels(40, 40, seed=6)
        view = pixels[::2, 1::3]
        np.testing.assert_array_equal(kevo.decode(kevo.encode(view)), view)
        np.testing.assert_array_equal(kevo.decode(kevo.encode(pixels.T)), pixels.T)

    def test_decode_takes_any_bytes_like(self):
        pixels = random_pixels(8, 16, seed=7)
        data = kevo.encode(pixels)
        for form in (bytearray(data), memoryview(data), np.frombuffer(data, dtype=np.uint8)):
            np.testing.assert_array_equal(kevo.decode(form), pixels)


class TestHeader:
    @pytest.mark.parametrize(
        "settings, dpi, orientation, palette",
        [
            ({}, (300, 300), 0, ((255, 255, 255), (0, 0, 0))),
            ({"dpi": (200, 100)}, (200, 100), 0, ((255, 255, 255), (0, 0, 0))),
            ({"dpi": (199.6, 72.2)}, (200, 72), 0, ((255, 255, 255), (0, 0, 0))),
            ({"orientation": 2}, (300, 300), 2, ((255, 255, 255), (0, 0, 0))),
            ({"orientation": 7}, (300, 300), 2, ((255, 255, 255), (0, 0, 0))),
            ({"palette": ((1, 2, 3), (250, 128, 0))}, (300, 300), 0, ((1, 2, 3), (250, 128, 0))),
            ({"palette": [[0, 0, 0], [255, 255, 255]]}, (300, 300), 0, ((0, 0, 0), (255, 255, 255))),
        ],
    )
    def test_probe_reports_what_encode_stored(self, settings, dpi, orientation, palette):
        pixels = random_pixels(6, 11, seed=8)
        data = kevo.encode(pixels, **settings)
        assert kevo.probe(data) == {
            "width": 11,
            "height": 6,
            "dpi": dpi,
            "orientation": orientation,
            "palette": palette,
        }
        # The header describes the pixels; it does not change them.
        np.testing.assert_array_equal(kevo.decode(data), pixels)

    def test_probe_needs_only_the_start(self):
        data = kevo.encode(random_pixels(200, 200, seed=9), dpi=(150, 75))
        assert len(data) > 1000
        assert kevo.probe(data[:64])["dpi"] == (150, 75)


class TestCorpus:
    def test_reference_files(self, page):
        name, rows, width, reference = page
        assert kevo.encode(rows, width=width) == reference, name
        assert kevo.probe(reference) == {
            "width": width,
            "height": rows.shape[0],
            "dpi": (300, 300),
            "orientation": 0,
            "palette": ((255, 255, 255), (0, 0, 0)),
        }
        np.testing.assert_array_equal(kevo.decode(reference, packed=True), rows, err_msg=name)

    def test_bool_pixels_of_a_page(self, small_page):
        rows, width, reference = small_page
        pixels = np.unpackbits(rows, axis=1, count=width).astype(bool)
        np.testing.assert_array_equal(kevo.decode(reference), pixels)
        assert kevo.encode(pixels) == reference

    @pytest.mark.parametrize(
        "arguments, settings",
        [
            ([], {}),
            (["--xres=200", "--yres=100"], {"dpi": (200, 100)}),
            (["--orientation=2"], {"orientation": 2}),
            (["--xres=65535", "--yres=1", "--orientation=2"], {"dpi": (65535, 1), "orientation": 2}),
        ],
    )
    def test_same_bytes_as_the_kevo_tool(self, kevo_tool, small_page, tmp_path, arguments, settings):
        rows, width, _ = small_page
        source = tmp_path / "page.pbm"
        Image.frombytes("1", (width, rows.shape[0]), rows.tobytes(), "raw", "1;I").save(source)
        target = tmp_path / "page.kevo"
        subprocess.run([kevo_tool, "encode", "-q", *arguments, str(source), str(target)], check=True)
        assert kevo.encode(rows, width=width, **settings) == target.read_bytes()


def g4_tiff(code, width, height):
    """A one-strip, min-is-white Group 4 TIFF around ``code``, for Pillow (libtiff) to read."""
    import struct

    tags = [(256, 4, width), (257, 4, height), (258, 3, 1), (259, 3, 4), (262, 3, 0), (273, 4, 8), (277, 3, 1),
            (278, 4, height), (279, 4, len(code))]
    entries = b"".join(struct.pack("<HHII", tag, kind, 1, value) for tag, kind, value in tags)
    ifd = struct.pack("<H", len(tags)) + entries + b"\0" * 4
    code += b"\0" * (len(code) % 2)  # the directory on a word boundary
    header = b"II*\0" + struct.pack("<I", 8 + len(code))
    return header + code + ifd


class TestGroupFour:
    @pytest.mark.parametrize("height, width", [(1, 1), (40, 63), (30, 3000), (17, 64)])
    def test_the_code_is_the_pages_pixels(self, height, width):
        for palette in (kevo.WHITE_BLACK, ((0, 0, 0), (255, 255, 255))):
            pixels = text_like(height, width)
            code, info = kevo.transcode_to_g4(kevo.encode(pixels, palette=palette))
            assert (info["width"], info["height"]) == (width, height) and info["palette"] == tuple(palette)
            with Image.open(io.BytesIO(g4_tiff(code, width, height))) as image:
                # The code's 1-bits are colour 1, black in a min-is-white TIFF.
                np.testing.assert_array_equal(np.array(image.convert("L")) == 0, pixels)

    def test_a_truncated_page_gives_no_code(self):
        data = kevo.encode(text_like(64, 200))
        with pytest.raises(kevo.KevoError) as failure:
            kevo.transcode_to_g4(data[: len(data) // 2])
        assert failure.value.status == kevo.Status.FILE_READ


class TestErrors:
    @pytest.fixture
    def data(self):
        return kevo.encode(text_like(64, 100))

    def check(self, failure, status):
        assert isinstance(failure.value, ValueError)
        assert failure.value.status is status
        assert str(failure.value).startswith(kevo._kevo.status_text(status))
        assert kevo._kevo.status_text(status) != "unknown status"

    @pytest.mark.parametrize(
        "foreign",
        [b"", b"QBV", b"\x89PNG\r\n\x1a\n" + bytes(40), b"P4\n8 8\n" + bytes(8), b"qbvx" + bytes(40)],
    )
    def test_foreign_bytes(self, foreign):
        for call in (kevo.probe, kevo.decode):
            with pytest.raises(kevo.KevoError) as failure:
                call(foreign)
            self.check(failure, NOT_KEVO)

    def test_truncated(self, data):
        for size in (20, 27, 28, 29, len(data) // 2, len(data) - 1):
            with pytest.raises(kevo.KevoError) as failure:
                kevo.decode(data[:size])
            self.check(failure, FILE_READ)
            assert 0 <= failure.value.rows < 64
            assert failure.value.rows_exact is True  # a cut, unlike damage, leaves the rows before it exact
        assert str(failure.value).endswith(f": {failure.value.rows} of 64 rows exact")

    def test_damaged(self, data):
        damaged = bytearray(data)
        damaged[40:60] = b"\xff" * 20
        with pytest.raises(kevo.KevoError) as failure:
            kevo.decode(bytes(damaged))
        self.check(failure, BAD_STREAM)
        assert 0 < failure.value.rows < 64
        # The damage shows only rows after it: nothing is claimed exact.
        assert failure.value.rows_exact is False
        assert str(failure.value).endswith(
            f": {failure.value.rows} of 64 rows decoded before the damage was found; rows before it may be wrong too"
        )

    def test_an_error_crosses_processes_whole(self, data):
        for broken in (data[: len(data) // 2], data[:40] + b"\xff" * 20 + data[60:]):
            with pytest.raises(kevo.KevoError) as failure:
                kevo.decode(broken)
            copy = pickle.loads(pickle.dumps(failure.value))
            assert type(copy) is kevo.KevoError and str(copy) == str(failure.value)
            assert (copy.status, copy.rows, copy.rows_exact) == (failure.value.status, failure.value.rows,
                                                                 failure.value.rows_exact)
            assert copy.status is failure.value.status

    def test_a_few_bytes_claiming_the_largest_page_fill_no_memory(self):
        # A header of 29999 x 65535 pixels (245 MB of rows) and the stream cut after its start.
        data = bytearray(kevo.encode(np.zeros((1, 29999), dtype=bool))[:40])
        data[12:14] = b"\xff\xff"  # the height
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        with pytest.raises(kevo.KevoError) as failure:
            kevo.decode(bytes(data))
        self.check(failure, FILE_READ)
        assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 64 * 1024  # KiB

    def test_any_bytes_give_an_image_or_a_kevo_error(self, data):
        rng = np.random.default_rng(10)
        for _ in range(300):
            mutated = np.frombuffer(data, dtype=np.uint8).copy()
            spots = rng.integers(0, len(data), size=rng.integers(1, 6))
            mutated[spots] = rng.integers(0, 256, size=len(spots))
            cut = mutated[: rng.integers(0, len(data) + 1)]
            try:
                info = kevo.probe(cut)
                out = kevo.decode(cut)
            except kevo.KevoError as failure:
                assert failure.status < 0
            else:
                assert out.shape == (info["height"], info["width"])

    @pytest.mark.parametrize(
        "rows, stride, width, height",
        [(b"\x00" * 5, 3, 9, 3), (b"\x00" * 5, 2, 9, 4), (b"", 1, 1, 1), (b"\x00" * 7, 2**62, 8, 3)],
    )
    def test_the_extension_never_reads_past_the_rows(self, rows, stride, width, height):
        palette = bytes([255, 255, 255, 0, 0, 0])
        assert kevo._kevo.encode(rows, stride, width, height, 300, 300, 0, palette) == (BUFFER_TOO_SMALL, None)

    def test_the_extension_never_writes_past_the_buffer(self):
        out = bytearray(5)
        assert kevo._kevo.decode_into(kevo.encode(np.ones((3, 9))), out, 2)[0] == BUFFER_TOO_SMALL
        assert out == bytearray(5)

    @pytest.mark.parametrize(
        "image, settings, status",
        [
            (np.zeros((2, 2, 2), dtype=bool), {}, INVALID_ARGUMENT),
            (np.zeros(5, dtype=bool), {}, INVALID_ARGUMENT),
            (np.zeros((2, 2), dtype=bool), {"palette": ((0, 0, 0),)}, INVALID_ARGUMENT),
            (np.zeros((2, 2), dtype=bool), {"palette": ((0, 0, 0), (0, 0, 256))}, INVALID_ARGUMENT),
            (np.zeros((2, 2), dtype=bool), {"palette": ((0, 0), (0, 0, 0))}, INVALID_ARGUMENT),
            (np.zeros((2, 2), dtype=np.uint8), {"width": 17}, BUFFER_TOO_SMALL),
            (b"\x00" * 5, {"width": 9}, INVALID_ARGUMENT),
            (np.zeros((1, 30000), dtype=bool), {}, BAD_DIMENSIONS),
            (np.zeros((65536, 1), dtype=bool), {}, BAD_DIMENSIONS),
            (np.zeros((2, 2), dtype=bool), {"dpi": (65536, 300)}, INVALID_ARGUMENT),
            (np.zeros((2, 2), dtype=bool), {"dpi": (float("inf"), 300)}, INVALID_ARGUMENT),
            (np.zeros((2, 2), dtype=bool), {"dpi": (300,)}, INVALID_ARGUMENT),
            (np.zeros((2, 2), dtype=bool), {"palette": ((0, 0, 0), (0, 0, 0), (0, 0, 0))}, INVALID_ARGUMENT),
            (np.zeros((2, 2), dtype=np.uint8), {"width": -1}, INVALID_ARGUMENT),
        ],
    )
    def test_bad_arguments_to_encode(self, image, settings, status):
        with pytest.raises(kevo.KevoError) as failure:
            kevo.encode(image, **settings)
        self.check(failure, status)

    @pytest.mark.parametrize(
        "image, settings",
        [
            (None, {}),
            (np.array([["a", "b"]]), {}),
            ("abc", {}),
            (np.zeros((2, 2), dtype=np.uint8), {"width": 8.7}),
            (np.zeros((2, 2), dtype=np.uint8), {"width": 8.0}),
            (np.zeros((2, 2), dtype=np.uint8), {"width": "8"}),
            (np.zeros((2, 2), dtype=np.int16), {"width": 9}),
            ("\x00\x00", {"width": 8}),
            (None, {"width": 8}),
            (np.zeros((2, 2), dtype=bool), {"dpi": 300}),
            (np.zeros((2, 2), dtype=bool), {"dpi": "300"}),
            (np.zeros((2, 2), dtype=bool), {"dpi": ("300", 300)}),
            (np.zeros((2, 2), dtype=bool), {"orientation": None}),
            (np.zeros((2, 2), dtype=bool), {"orientation": 2.0}),
            (np.zeros((2, 2), dtype=bool), {"orientation": float("inf")}),
            (np.zeros((2, 2), dtype=bool), {"palette": None}),
            (np.zeros((2, 2), dtype=bool), {"palette": ((float("inf"), 0, 0), (0, 0, 0))}),
            (np.zeros((2, 2), dtype=bool), {"palette": ((254.6, 0, 0), (0, 0, 0))}),
            (np.zeros((2, 2), dtype=bool), {"palette": (("255", 0, 0), (0, 0, 0))}),
        ],
    )
    def test_arguments_of_the_wrong_type_to_encode(self, image, settings):
        with pytest.raises(TypeError):
            kevo.encode(image, **settings)

    def test_integers_of_any_kind_are_taken(self):
        pixels = random_pixels(3, 9, seed=11)
        packed = np.packbits(pixels, axis=1, bitorder="big")
        settings = {"dpi": (np.int32(150), np.float64(75.0)), "orientation": np.uint8(2),
                    "palette": (np.array([1, 2, 3], dtype=np.uint8), (4, 5, 6))}
        expected = kevo.encode(pixels, dpi=(150, 75), orientation=2, palette=((1, 2, 3), (4, 5, 6)))
        assert kevo.encode(packed, width=np.int64(9), **settings) == expected

    @pytest.mark.parametrize("bad", [None, "QBVX", 5, [81, 66, 86, 88]])
    def test_data_of_the_wrong_type(self, bad):
        for call in (kevo.probe, kevo.decode):
            with pytest.raises(TypeError):
                call(bad)

    @pytest.mark.parametrize("bad", [1.5, "10", b"10", True, [10]])
    def test_max_pixels_of_the_wrong_type(self, data, bad):
        with pytest.raises(TypeError):
            kevo.decode(data, max_pixels=bad)

    def test_max_pixels(self, data):
        pixels = kevo.decode(data)
        for limit in (None, 6400, 10**9):
            np.testing.assert_array_equal(kevo.decode(data, max_pixels=limit), pixels)
        for limit in (6399, 0):
            with pytest.raises(kevo.KevoError, match=f"100 x 64 pixels are more than max_pixels={limit}") as failure:
                kevo.decode(data, max_pixels=limit, packed=True)
            self.check(failure, kevo.Status.TOO_LARGE)
        with pytest.raises(kevo.KevoError) as failure:
            kevo.decode(data, max_pixels=-1)
        self.check(failure, INVALID_ARGUMENT)
        assert kevo.decode(kevo.encode(np.zeros((0, 5), dtype=bool)), max_pixels=0).shape == (0, 5)

    def test_max_pixels_refuses_before_taking_memory(self):
        # 46 bytes claiming 29999 x 65535 pixels: without a limit, 245 MB of packed rows are
        # taken (and never touched) before the cut shows; with one, nothing.
        data = bytearray(kevo.encode(np.zeros((1, 29999), dtype=bool))[:46])
        data[12:14] = b"\xff\xff"
        tracemalloc.start()
        try:
            for packed in (True, False):
                with pytest.raises(kevo.KevoError) as failure:
                    kevo.decode(bytes(data), packed=packed, max_pixels=50_000_000)
                self.check(failure, kevo.Status.TOO_LARGE)
            peak = tracemalloc.get_traced_memory()[1]
            with pytest.raises(kevo.KevoError) as failure:
                kevo.decode(bytes(data), packed=True)
            self.check(failure, FILE_READ)
            unlimited = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        assert peak < 1 << 20 < 200 << 20 < unlimited


def test_threads_give_the_same_results_as_one():
    sizes = [(200 + 13 * i, 300 + 29 * i) for i in range(8)]
    images = [text_like(h, w) | random_pixels(h, w, 0.02, seed) for seed, (h, w) in enumerate(sizes)]
    files = [kevo.encode(image) for image in images]
    with ThreadPoolExecutor(8) as pool:
        encoded = list(pool.map(kevo.encode, images * 4))
        decoded = list(pool.map(kevo.decode, files * 4))
    assert encoded == files * 4
    for out, image in zip(decoded, images * 4):
        np.testing.assert_array_equal(out, image)


class TestPackage:
    def test_statuses_are_those_of_the_c_header(self):
        header = (ROOT / "include" / "kevo" / "kevo.h").read_text()
        declared = {name: int(value) for name, value in re.findall(r"\bKEVO_(?:ERROR_)?(\w+) = (-?\d+)", header)}
        declared = {name: value for name, value in declared.items() if name not in ("MAX_WIDTH", "MAX_HEIGHT", "CONTINUE")}
        assert {status.name: status.value for status in kevo.Status} == declared
        for status in kevo.Status:
            assert kevo._kevo.status_text(status) != "unknown status"
        assert kevo.MAGIC == re.search(r'#define KEVO_MAGIC "(\w+)"', header).group(1).encode()

    def test_one_version(self):
        project = re.search(r"project\(kevo VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)
        assert kevo.__version__ == importlib.metadata.version("kevo") == project

    @pytest.mark.parametrize("extension, init", [(kevo._kevo, "PyInit__kevo"), (kevo._engine, "PyInit__engine")])
    def test_each_extension_exports_only_its_init_function(self, extension, init):
        # Each carries a copy of the module on a kernel of its own: none of it may be shared.
        if not shutil.which("nm"):
            pytest.skip("no nm")
        listing = subprocess.run(
            ["nm", "-D", "--defined-only", extension.__file__], check=True, capture_output=True, text=True
        ).stdout
        # Global (and unique) symbols only: the linker lists the engine's copies of what a library
        # it links (libtesseract) refers to too, but bound locally, where nothing else reaches them.
        exported = [line.split()[-1] for line in listing.splitlines() if line.split()[-2] not in "abdgrstv"]
        assert exported == [init]
