"""The migration example of the README, on a few pages."""

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import kevo
from conftest import CORPUS, PAGES, read_pbm

pytest.importorskip("distributed")

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "migrate.py"


def test_the_example_migrates_an_archive_to_png(tmp_path):
    source = tmp_path / "archive"
    (source / "box").mkdir(parents=True)
    names = [name for name in ("dreyfus1", "xvlogo", "fish24-fs") if name in PAGES]
    for name in names:
        (source / "box" / f"{name}.kevo").write_bytes((CORPUS / "kevo" / f"{name}.kevo").read_bytes())
    # A page whose palette is not white on black, turned, at another resolution: its two colours
    # kept, as kevo decode keeps them.
    pixels = np.random.default_rng(1).random((50, 61)) < 0.2
    (source / "odd.kevo").write_bytes(
        kevo.encode(pixels, dpi=(204, 98), orientation=2, palette=((255, 255, 200), (0, 0, 128)))
    )
    (source / "broken.kevo").write_bytes(kevo.encode(pixels)[:40])  # truncated
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["DASK_TEMPORARY_DIRECTORY"] = str(tmp_path)

    result = subprocess.run([sys.executable, str(EXAMPLE), "archive", "png", "--workers", "2"], cwd=tmp_path,
                            env=env, capture_output=True, text=True, timeout=120)

    assert result.returncode == 1
    assert "archive/broken.kevo: " in result.stderr
    assert f"{len(names) + 1} of {len(names) + 2} pages migrated" in result.stdout
    for name in names:
        rows, width = read_pbm(CORPUS / f"{name}.pbm")
        with Image.open(tmp_path / "png" / "archive" / "box" / f"{name}.png") as png:
            assert png.size == (width, rows.shape[0])
            np.testing.assert_array_equal(np.asarray(png) == 0, np.unpackbits(rows, axis=1, count=width) == 1)
    with Image.open(tmp_path / "png" / "archive" / "odd.png") as png:
        assert png.info["dpi"] == pytest.approx((204, 98), abs=0.05)
        assert sorted(png.convert("RGB").getcolors()) == sorted(
            [(int((~pixels).sum()), (255, 255, 200)), (int(pixels.sum()), (0, 0, 128))])
        np.testing.assert_array_equal(np.asarray(png.convert("L")) < 128, pixels)
    assert not (tmp_path / "png" / "archive" / "broken.png").exists()
    assert len((tmp_path / "png" / "run.jsonl").read_text().splitlines()) == len(names) + 2
