"""Shared fixtures: the corpus pages with their reference files, the kevo tool, and what the
migration tests share."""

import os
import shutil
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

ROOT = Path(__file__).resolve().parents[2]
CORPUS = Path(os.environ.get("KEVO_CORPUS_DIR") or ROOT.parent / "shared" / "corpus")
PAGES = sorted(p.stem for p in CORPUS.glob("*.pbm")) if (CORPUS / "kevo").is_dir() else []
# CI sets KEVO_REQUIRE_CORPUS=1: there a missing corpus fails the run instead of passing unnoticed.
if not PAGES and os.environ.get("KEVO_REQUIRE_CORPUS") == "1":
    raise RuntimeError(f"KEVO_REQUIRE_CORPUS: no corpus (with its kevo/ folder) at {CORPUS}")


def read_pbm(path):
    """A PBM page as packed rows (1 = black, most significant bit first)."""
    with Image.open(path) as image:
        rows = np.frombuffer(image.tobytes("raw", "1;I"), dtype=np.uint8)
        return rows.reshape(image.height, (image.width + 7) // 8), image.width


@pytest.fixture(params=PAGES or [pytest.param(None, marks=pytest.mark.skip(reason=f"no corpus at {CORPUS}"))])
def page(request):
    """(name, packed rows, width, reference file bytes) of each corpus page."""
    rows, width = read_pbm(CORPUS / f"{request.param}.pbm")
    return request.param, rows, width, (CORPUS / "kevo" / f"{request.param}.kevo").read_bytes()


@pytest.fixture
def small_page():
    """The smallest corpus page with an odd width (dreyfus1, 329 x 400) as (rows, width, reference)."""
    if "dreyfus1" not in PAGES:
        pytest.skip(f"no corpus at {CORPUS}")
    rows, width = read_pbm(CORPUS / "dreyfus1.pbm")
    return rows, width, (CORPUS / "kevo" / "dreyfus1.kevo").read_bytes()


@pytest.fixture(scope="session")
def kevo_tool():
    """The kevo command-line tool: $KEVO_TOOL, the release build's, or one on PATH."""
    for candidate in (os.environ.get("KEVO_TOOL"), ROOT / "build" / "release" / "tools" / "kevo", shutil.which("kevo")):
        if candidate and Path(candidate).is_file() and os.access(candidate, os.X_OK):
            return str(candidate)
    pytest.skip("no kevo tool (set KEVO_TOOL)")


def page_pixels(seed, width, height, blocks=300, tallest=12, widest=30):
    """A page of ``blocks`` dark blocks (True = black) on white, like text."""
    rng = np.random.default_rng(seed)
    pixels = np.zeros((height, width), dtype=bool)
    for _ in range(blocks):
        y, x = rng.integers(0, height - tallest), rng.integers(0, width - widest)
        pixels[y : y + rng.integers(1, tallest), x : x + rng.integers(1, widest)] = True
    return pixels


def process_environment(folder):
    """The environment of the migrations and dask processes a test starts: nothing from the
    source tree on the path (they get by on the installed package), dask's scratch files in the
    test's folder."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["DASK_TEMPORARY_DIRECTORY"] = str(folder)
    env["TMPDIR"] = str(folder)
    return env


# A document Debian ships (zlib1g-dev, which scripts/setup installs), whose pages make real text.
CRC_DOCUMENT = Path("/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz")


@pytest.fixture(scope="session")
def ocr_pages(tmp_path_factory):
    """A folder of KEVO pages for recognition: text.kevo and more.kevo (pages 1 and 2 of the
    document, rendered at 150 dpi) and blank.kevo (no words); skipped where the document, its
    renderer or recognition in this build is missing."""
    import gzip
    import subprocess

    import kevo

    if not CRC_DOCUMENT.is_file() or shutil.which("pdftoppm") is None:
        pytest.skip(f"no {CRC_DOCUMENT} or pdftoppm to render pages of")
    folder = tmp_path_factory.mktemp("ocr-pages")
    (folder / "crc.pdf").write_bytes(gzip.decompress(CRC_DOCUMENT.read_bytes()))
    for page, name in ((1, "text"), (2, "more")):
        subprocess.run(["pdftoppm", "-f", str(page), "-l", str(page), "-mono", "-r", "150", "crc.pdf", name],
                       cwd=folder, check=True, timeout=60)
        (rendered,) = folder.glob(f"{name}-*.pbm")
        kevo.convert(rendered, folder / f"{name}.kevo", default_dpi=150)
        rendered.unlink()
    (folder / "blank.kevo").write_bytes(kevo.encode(np.zeros((200, 300), dtype=bool), dpi=(150, 150)))
    (folder / "crc.pdf").unlink()
    try:
        kevo.convert(folder / "blank.kevo", folder / "probe.pdf", ocr="eng")
    except kevo.KevoError as failure:
        assert "built without text recognition" in str(failure), failure
        pytest.skip("this kevo has no text recognition")
    (folder / "probe.pdf").unlink()
    return folder
