"""The Pillow plugin: opening, lazy loading, modes and palettes, saving, DPI."""

import io
import warnings

import numpy as np
import pytest
from PIL import Image, ImageFile, ImageOps, UnidentifiedImageError

import kevo
import kevo.pillow

WHITE, BLACK = (255, 255, 255), (0, 0, 0)
RED, BLUE = (200, 0, 0), (0, 0, 180)


@pytest.fixture(params=["into-image", "through-packed-rows"])
def load_path(request, monkeypatch):
    """Each way the plugin loads pixels: straight into Pillow's image memory, and through packed
    rows (where a Pillow does not show its image memory)."""
    if request.param == "through-packed-rows":
        monkeypatch.setattr(kevo.pillow, "_row_pointers", lambda image, size: None)
    elif kevo.pillow._row_pointers(Image.core.new("1", (3, 2)), (3, 2)) is None:
        pytest.skip("this Pillow does not show its image memory")
    return request.param


@pytest.fixture
def ink():
    """A small page with ink (True) in a pattern that shows flips, shifts and inversions."""
    pixels = np.zeros((23, 37), dtype=bool)
    pixels[2:5, 3:30] = True
    pixels[5:20, 3:6] = True
    pixels[10, ::3] = True
    pixels[-1, -1] = True
    return pixels


def write(path, pixels, **settings):
    path.write_bytes(kevo.encode(pixels, **settings))
    return path


def colours_of(image):
    """Every pixel as an RGB triple, whatever the mode."""
    return np.asarray(image.convert("RGB"))


def painted(pixels, colour0, colour1):
    return np.where(pixels[..., None], np.array(colour1, np.uint8), np.array(colour0, np.uint8))


def test_registration():
    assert Image.registered_extensions()[".kevo"] == "KEVO"
    assert Image.MIME["KEVO"] == "image/x-kevo"
    assert "KEVO" in Image.SAVE


class TestOpen:
    @pytest.mark.parametrize(
        "palette, mode",
        [((WHITE, BLACK), "1"), ((BLACK, WHITE), "1"), ((RED, BLUE), "P"), ((WHITE, RED), "P")],
    )
    def test_mode_and_pixels_follow_the_palette(self, tmp_path, load_path, ink, palette, mode):
        path = write(tmp_path / "page.kevo", ink, palette=palette)
        with Image.open(path) as image:
            assert (image.format, image.mode, image.size) == ("KEVO", mode, (37, 23))
            image.load()
            np.testing.assert_array_equal(colours_of(image), painted(ink, *palette))
            # What Pillow does with the image follows its mode: a copy, a crop, a PNG.
            assert image.copy().mode == image.crop((1, 1, 9, 9)).mode == mode
            if mode == "P":
                assert image.getpalette()[:6] == [*palette[0], *palette[1]]
            image.save(tmp_path / "page.png")
        with Image.open(tmp_path / "page.png") as png:
            assert png.mode == mode
            np.testing.assert_array_equal(colours_of(png), painted(ink, *palette))

    @pytest.mark.parametrize("width", [1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 300])
    def test_every_width(self, tmp_path, load_path, width):
        pixels = np.random.default_rng(width).random((5, width)) < 0.4
        with Image.open(write(tmp_path / "page.kevo", pixels)) as image:
            np.testing.assert_array_equal(np.asarray(image), ~pixels)

    def test_mode_1_pixels_are_white_where_colour_0(self, tmp_path, ink):
        # Pillow's mode "1" array is True for white: the inverse of kevo's ink.
        with Image.open(write(tmp_path / "page.kevo", ink)) as image:
            np.testing.assert_array_equal(np.asarray(image), ~ink)

    def test_info(self, tmp_path, ink):
        path = write(tmp_path / "page.kevo", ink, dpi=(200, 100), orientation=2)
        with Image.open(path) as image:
            assert image.info["dpi"] == (200, 100)
            assert image.info["orientation"] == 2

    @pytest.mark.parametrize("orientation, exif", [(0, None), (2, 4)])
    def test_a_bottom_up_page_is_upright_through_exif_transpose(self, tmp_path, ink, orientation, exif):
        # The rows as stored: bottom-up, the page's last row first.
        stored = ink[::-1] if orientation else ink
        path = write(tmp_path / "page.kevo", stored, orientation=orientation)
        with Image.open(path) as image:
            assert image.getexif().get(274) == exif
            np.testing.assert_array_equal(np.asarray(image), ~stored)
            upright = ImageOps.exif_transpose(image)
        np.testing.assert_array_equal(np.asarray(upright), ~ink)
        # Saved as it is shown: upright rows, orientation 0, whatever the page's info still says.
        upright.save(tmp_path / "upright.kevo")
        data = (tmp_path / "upright.kevo").read_bytes()
        assert kevo.probe(data)["orientation"] == 0
        np.testing.assert_array_equal(kevo.decode(data), ink)

    def test_recognised_by_its_first_bytes(self, tmp_path, ink):
        path = write(tmp_path / "page.bin", ink)
        with Image.open(path) as image:
            assert image.format == "KEVO"
        with Image.open(io.BytesIO(path.read_bytes())) as image:
            np.testing.assert_array_equal(np.asarray(image), ~ink)

    def test_pixels_are_decoded_on_load_and_the_file_closed(self, tmp_path, ink):
        good = write(tmp_path / "page.kevo", ink)
        damaged = tmp_path / "damaged.kevo"
        damaged.write_bytes(good.read_bytes()[:40])
        image = Image.open(damaged)  # the header is enough to open it
        assert image.size == (37, 23)
        with pytest.raises(kevo.KevoError):
            image.load()
        image.close()

        image = Image.open(good)
        file = image.fp
        assert not file.closed
        image.load()
        assert file.closed
        np.testing.assert_array_equal(np.asarray(image), ~ink)

    @pytest.mark.parametrize("data", [kevo.MAGIC, kevo.MAGIC + bytes(10), b"P4\n1 1\n\x00"])
    def test_not_a_kevo_header(self, data):
        with pytest.raises(UnidentifiedImageError):
            Image.open(io.BytesIO(data), formats=["KEVO"])

    @pytest.mark.parametrize(
        "limit, outcome",
        [(None, None), (851, None), (850, Image.DecompressionBombWarning), (425, Image.DecompressionBombError)],
    )
    def test_max_image_pixels(self, tmp_path, monkeypatch, ink, limit, outcome):
        # 37 x 23 = 851 pixels: Pillow warns above its limit and refuses above twice it.
        monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", limit)
        path = write(tmp_path / "page.kevo", ink)
        with warnings.catch_warnings():
            warnings.simplefilter("error", Image.DecompressionBombWarning)
            if outcome is None:
                with Image.open(path) as image:
                    np.testing.assert_array_equal(np.asarray(image), ~ink)
            else:
                with pytest.raises(outcome):
                    Image.open(path)

    def test_a_few_bytes_claiming_the_largest_page_are_refused_on_opening(self):
        data = bytearray(kevo.encode(np.zeros((1, 29999), dtype=bool))[:46])
        data[12:14] = b"\xff\xff"  # the height: 29999 x 65535 pixels
        with pytest.raises(Image.DecompressionBombError):
            Image.open(io.BytesIO(data))


def decoded_rows(data):
    """How many rows kevo.decode gets through before ``data`` fails."""
    with pytest.raises(kevo.KevoError) as failure:
        kevo.decode(data)
    return failure.value.rows


class TestTruncated:
    """With LOAD_TRUNCATED_IMAGES, a file that fails part way loads its rows over colour 0."""

    @pytest.fixture
    def load_truncated(self, monkeypatch):
        monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)

    # (bytes kept, byte inverted there or None): cut after 2 rows or 10, bad bits after 8 rows
    @pytest.mark.parametrize("length, flip", [(31, None), (40, None), (64, 38)], ids=["2-rows", "10-rows", "flipped"])
    @pytest.mark.parametrize("palette", [(WHITE, BLACK), (BLACK, WHITE), (RED, BLUE)])
    def test_rows_then_colour_0(self, tmp_path, load_path, ink, load_truncated, length, flip, palette):
        data = bytearray(kevo.encode(ink, palette=palette)[:length])
        if flip:
            data[flip] ^= 0xFF
        reached = decoded_rows(bytes(data))
        intact = decoded_rows(bytes(data[:flip])) if flip else reached
        assert 0 < intact <= reached < len(ink)
        (tmp_path / "page.kevo").write_bytes(data)
        with Image.open(tmp_path / "page.kevo") as image:
            file = image.fp
            image.load()
            assert file.closed
            pixels = colours_of(image)
        np.testing.assert_array_equal(pixels[:intact], painted(ink[:intact], *palette))
        assert (pixels[reached:] == palette[0]).all()

    @pytest.mark.parametrize(
        "length, flip, status, words",
        [(40, None, kevo.Status.FILE_READ, "10 of 23 rows exact"),
         (64, 38, kevo.Status.BAD_STREAM, "rows decoded before the damage was found; rows before it may be wrong")],
    )
    def test_without_the_setting_load_raises(self, tmp_path, load_path, ink, length, flip, status, words):
        data = bytearray(kevo.encode(ink)[:length])
        if flip:
            data[flip] ^= 0xFF
        (tmp_path / "page.kevo").write_bytes(data)
        with Image.open(tmp_path / "page.kevo") as image, pytest.raises(kevo.KevoError, match=words) as failure:
            image.load()
        assert failure.value.status is status
        assert failure.value.rows_exact is (status == kevo.Status.FILE_READ)

    @pytest.mark.parametrize(
        "replacement",
        [
            lambda ink: kevo.encode(ink[:-1]),
            lambda ink: kevo.encode(ink[:, :-1]),  # a pixel narrower, in as many bytes a row
            lambda ink: b"P4\n37 23\n" + bytes(5 * 23),
        ],
        ids=["shorter", "narrower", "not-kevo"],
    )
    def test_a_file_changed_after_opening_is_refused(self, tmp_path, load_path, ink, load_truncated, replacement):
        path = write(tmp_path / "page.kevo", ink)
        with Image.open(path) as image:
            path.write_bytes(replacement(ink))
            with pytest.raises(kevo.KevoError, match="changed after it was opened|not a KEVO file"):
                image.load()


class TestSave:
    def test_mode_1_gives_the_encoders_bytes(self, tmp_path, ink):
        image = Image.fromarray(~ink)  # mode "1", True is white
        assert image.mode == "1"
        image.save(tmp_path / "page.kevo")
        assert (tmp_path / "page.kevo").read_bytes() == kevo.encode(ink)
        with Image.open(tmp_path / "page.kevo") as back:
            assert back.mode == "1"
            assert back.tobytes() == image.tobytes()

    @pytest.mark.parametrize(
        "settings, info, dpi",
        [({}, {}, (300, 300)), ({"dpi": (600, 150)}, {}, (600, 150)), ({}, {"dpi": (72.0, 96.0)}, (72, 96)),
         ({"dpi": (50, 60)}, {"dpi": (72, 96)}, (50, 60))],
    )
    def test_dpi(self, tmp_path, ink, settings, info, dpi):
        image = Image.fromarray(~ink)
        image.info.update(info)
        image.save(tmp_path / "page.kevo", **settings)
        assert kevo.probe((tmp_path / "page.kevo").read_bytes())["dpi"] == dpi

    @pytest.mark.parametrize("source", ["TIFF", "PNG", "BMP"])
    def test_dpi_of_an_image_opened_by_pillow(self, tmp_path, ink, source):
        # Each format gives its resolution in its own number type (a fraction for TIFF).
        Image.fromarray(~ink).save(tmp_path / f"page.{source.lower()}", dpi=(200, 100))
        with Image.open(tmp_path / f"page.{source.lower()}") as image:
            image.save(tmp_path / "page.kevo")
        data = (tmp_path / "page.kevo").read_bytes()
        assert kevo.probe(data)["dpi"] == (200, 100)
        np.testing.assert_array_equal(kevo.decode(data), ink)

    def test_orientation_and_dpi_survive_a_round_trip(self, tmp_path, ink):
        write(tmp_path / "a.kevo", ink, dpi=(204, 98), orientation=2)
        with Image.open(tmp_path / "a.kevo") as image:
            image.save(tmp_path / "b.kevo")
            image.convert("L").save(tmp_path / "c.kevo")
        assert (tmp_path / "b.kevo").read_bytes() == (tmp_path / "a.kevo").read_bytes()
        assert (tmp_path / "c.kevo").read_bytes() == (tmp_path / "a.kevo").read_bytes()

    @pytest.mark.parametrize("exif, orientation", [({274: 4}, 2), ({274: 1}, 0), ({}, 0)])
    def test_orientation_from_the_exif_given(self, tmp_path, ink, exif, orientation):
        given = Image.Exif()
        for tag, value in exif.items():
            given[tag] = value
        for form in (given, given.tobytes()):
            stream = io.BytesIO()
            Image.fromarray(~ink).save(stream, format="KEVO", exif=form)
            assert kevo.probe(stream.getvalue())["orientation"] == orientation

    def test_palette_image_keeps_its_colours_in_index_order(self, tmp_path, ink):
        write(tmp_path / "a.kevo", ink, palette=(BLUE, RED))
        with Image.open(tmp_path / "a.kevo") as image:
            assert image.mode == "P"
            image.save(tmp_path / "b.kevo")
        assert (tmp_path / "b.kevo").read_bytes() == (tmp_path / "a.kevo").read_bytes()

    @pytest.mark.parametrize(
        "mode, colour0, colour1",
        [("L", (230,) * 3, (20,) * 3), ("RGB", (250, 240, 200), (10, 20, 90)), ("RGB", WHITE, BLACK)],
    )
    def test_two_colours_lighter_is_colour_0(self, tmp_path, ink, mode, colour0, colour1):
        image = Image.fromarray(painted(ink, colour0, colour1)).convert(mode)
        image.save(tmp_path / "page.kevo")
        data = (tmp_path / "page.kevo").read_bytes()
        assert kevo.probe(data)["palette"] == (colour0, colour1)
        np.testing.assert_array_equal(kevo.decode(data), ink)

    def test_one_colour(self, tmp_path):
        for colour, palette, ink in ((0, (WHITE, BLACK), True), (255, (WHITE, BLACK), False),
                                     (128, ((128,) * 3, BLACK), False)):
            Image.new("L", (9, 4), colour).save(tmp_path / "page.kevo")
            data = (tmp_path / "page.kevo").read_bytes()
            assert kevo.probe(data)["palette"] == palette
            assert (kevo.decode(data) == ink).all()

    def test_refused(self, tmp_path):
        with pytest.raises(ValueError, match="more than two colours"):
            Image.linear_gradient("L").save(tmp_path / "grey.kevo")
        with pytest.raises(OSError, match="mode RGBA"):
            Image.new("RGBA", (4, 4)).save(tmp_path / "rgba.kevo")

    def test_into_a_stream(self, ink):
        stream = io.BytesIO()
        Image.fromarray(~ink).save(stream, format="KEVO")
        assert stream.getvalue() == kevo.encode(ink)


class TestCorpus:
    def test_pages_through_pillow(self, page, tmp_path):
        name, rows, width, reference = page
        source = tmp_path / f"{name}.kevo"
        source.write_bytes(reference)
        with Image.open(source) as image:
            assert image.tobytes("raw", "1;I") == rows.tobytes()
            image.save(tmp_path / "again.kevo")
        assert (tmp_path / "again.kevo").read_bytes() == reference

    def test_kevo_to_png(self, small_page, tmp_path):
        rows, width, reference = small_page
        (tmp_path / "page.kevo").write_bytes(reference)
        Image.open(tmp_path / "page.kevo").save(tmp_path / "page.png")
        with Image.open(tmp_path / "page.png") as png:
            assert png.mode == "1"
            assert png.tobytes("raw", "1;I") == rows.tobytes()
