"""The dask.bag migration example of the README, on a few pages."""

import importlib.util
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import kevo
from conftest import CORPUS, PAGES, read_pbm

pytest.importorskip("dask.bag")

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "migrate.py"
module_source = importlib.util.spec_from_file_location("migrate", EXAMPLE)
migrate = importlib.util.module_from_spec(module_source)
module_source.loader.exec_module(migrate)


def test_migration_with_dask_threads(tmp_path):
    source = tmp_path / "archive"
    source.mkdir()
    names = [name for name in ("dreyfus1", "xvlogo", "fish24-fs") if name in PAGES]
    for name in names:
        (source / f"{name}.kevo").write_bytes((CORPUS / "kevo" / f"{name}.kevo").read_bytes())
    # A page that is not white on black, turned, at another resolution.
    pixels = np.random.default_rng(1).random((50, 61)) < 0.2
    (source / "odd.kevo").write_bytes(
        kevo.encode(pixels, dpi=(204, 98), orientation=2, palette=((255, 255, 200), (0, 0, 128)))
    )
    (source / "broken.kevo").write_bytes(kevo.encode(pixels)[:40])  # truncated

    results = migrate.migrate(list(source.glob("*.kevo")), tmp_path / "png", scheduler="threads")

    errors = {name: error for name, _, error in results}
    assert errors.pop("broken.kevo")
    assert errors == {f"{name}.kevo": None for name in names + ["odd"]}
    for name in names:
        rows, width = read_pbm(CORPUS / f"{name}.pbm")
        with Image.open(tmp_path / "png" / f"{name}.png") as png:
            assert png.size == (width, rows.shape[0])
            np.testing.assert_array_equal(np.asarray(png) == 1, np.unpackbits(rows, axis=1, count=width) == 1)
    with Image.open(tmp_path / "png" / "odd.png") as png:
        assert png.getpalette()[:6] == [255, 255, 200, 0, 0, 128]
        np.testing.assert_array_equal(np.asarray(png) == 1, pixels)
    assert not (tmp_path / "png" / "broken.png").exists()
