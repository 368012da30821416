"""kevo-migrate against the kevo tool on the same trees: the same output bytes, report lines
(timing aside) and refusals for pages of every kind a foreign archive holds, and the tool's
output rules (links and files of another user in a shared folder, setuid bits, the umask)."""

import json
import os
import shutil
import stat
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

from conftest import page_pixels, process_environment as environment

pytest.importorskip("distributed")

# The clients made here run tornado's loop as distributed 2022.12 does, which newer tornado warns of.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

PYTHON = sys.executable
WAIT = 120
TIFFCP = shutil.which("tiffcp")
CONVERT = shutil.which("convert-im6.q16") or shutil.which("convert")
OTHER_USER = 65534  # nobody: any uid but root's will do


def blocks(seed, width, height):
    return page_pixels(seed, width, height, blocks=40, tallest=6, widest=12)


def bilevel(pixels):
    return Image.fromarray(~pixels)  # mode "1", white = 1


def pbm_plain(pixels):
    rows = "\n".join(" ".join("1" if p else "0" for p in row) for row in pixels)
    return f"P1\n# a comment\n{pixels.shape[1]} {pixels.shape[0]}\n{rows}\n".encode()


def pbm_raw(pixels):
    return b"P4\n%d %d\n" % (pixels.shape[1], pixels.shape[0]) + np.packbits(pixels, axis=1).tobytes()


def tool(*arguments, cwd):
    subprocess.run(list(map(str, arguments)), cwd=cwd, check=True, capture_output=True, timeout=WAIT)


def make_images(root):
    """A tree as a scanning bureau might deliver it: every kind of page kevo encode takes, made
    by the usual tools, names that are awkward, and files it refuses."""
    root = root.resolve()
    root.mkdir(parents=True)
    (root / "tiff").mkdir()
    (root / "png").mkdir()
    work = root.parent / "work"
    work.mkdir()
    pages = [blocks(seed, 203, 97) for seed in range(6)]
    for i, pixels in enumerate(pages):
        bilevel(pixels).save(work / f"plain{i}.tif", dpi=(200, 200))
    # PBM: plain and raw, without a resolution; two images in one file.
    (root / "p1.pbm").write_bytes(pbm_plain(pages[0][:20, :37]))
    (root / "with space.pbm").write_bytes(pbm_raw(pages[1]))
    (root / "two images.pbm").write_bytes(pbm_raw(pages[2]) + pbm_raw(pages[3]))
    (root / os.fsdecode(b"lat\xe9.pbm")).write_bytes(pbm_raw(pages[3]))
    (root / "-dash.pbm").write_bytes(pbm_raw(pages[4]))
    # PNG: 1-bit with a resolution, grey and colour through --threshold, two colours.
    bilevel(pages[0]).save(root / "png" / "one-bit.png", dpi=(300, 300))
    grey = np.uint8(np.where(pages[1], 40, 230)) + np.uint8(np.random.default_rng(1).integers(0, 20, pages[1].shape))
    Image.fromarray(grey, "L").save(root / "png" / "grey.png")
    Image.fromarray(grey.astype(np.uint16) * 257, "I;16").save(root / "png" / "grey16.png")
    two = np.where(pages[2][..., None], np.uint8([20, 20, 120]), np.uint8([250, 240, 160]))
    Image.fromarray(two, "RGB").save(root / "png" / "two colours.png", dpi=(150, 150))
    Image.fromarray(two, "RGB").convert("P", palette=Image.ADAPTIVE, colors=2).save(root / "png" / "palette.png")
    rgba = np.dstack([two, np.where(pages[3], 255, 90).astype(np.uint8)])
    Image.fromarray(rgba, "RGBA").save(root / "png" / "transparent.png")
    Image.fromarray(grey, "L").save(root / "png" / "ünïcødé.png", dpi=(72, 144))
    # TIFF from libtiff's tiffcp and ImageMagick.
    for name, settings in (("g3", ["-c", "g3"]), ("g3-2d", ["-c", "g3:2d"]), ("g4", ["-c", "g4"]),
                           ("lzw", ["-c", "lzw"]), ("tiled", ["-c", "g4", "-t", "-w", "64", "-l", "32"])):
        tool(TIFFCP, *settings, work / "plain0.tif", root / "tiff" / f"{name}.tif", cwd=work)
    tool(TIFFCP, "-c", "g4", *[work / f"plain{i}.tif" for i in range(3)], root / "tiff" / "three pages.tif", cwd=work)
    tool(TIFFCP, "-c", "g4", *[work / f"plain{i % 6}.tif" for i in range(11)], root / "tiff" / "eleven.tiff", cwd=work)
    (root / "p4.pbm").write_bytes(pbm_raw(pages[5]))
    tool(CONVERT, root / "p4.pbm", "-compress", "Group4", "-units", "PixelsPerCentimeter", "-density", "80",
         root / "tiff" / "im-g4.tif", cwd=work)
    tool(CONVERT, root / "png" / "grey.png", "-compress", "LZW", root / "tiff" / "im-grey.tif", cwd=work)
    tool(CONVERT, root / "png" / "two colours.png", "-type", "TrueColor", root / "tiff" / "im-rgb.tif", cwd=work)
    # Refused: no image, cut short, empty.
    (root / "png" / "text.png").write_bytes(b"this is no image, although its name says so\n")
    g4 = (root / "tiff" / "g4.tif").read_bytes()
    (root / "tiff" / "cut.tif").write_bytes(g4[: len(g4) // 2])
    (root / "empty.pbm").write_bytes(b"")
    (root / "notes.txt").write_text("not a page")
    (root / "refused").mkdir()  # a folder of refused pages alone, which gets no folder among the outputs
    (root / "refused" / "no image.png").write_bytes(b"no image either\n")
    shutil.rmtree(work)


@pytest.fixture(scope="module")
def trees(tmp_path_factory, kevo_tool):
    """(images, KEVO pages): the foreign tree, and KEVO files made from it by kevo encode with
    damaged ones beside them."""
    if not (TIFFCP and CONVERT):
        pytest.skip("needs tiffcp (libtiff-tools) and ImageMagick's convert")
    base = tmp_path_factory.mktemp("trees")
    images = base / "images" / "scans"
    make_images(images)
    pages = base / "pages"
    pages.mkdir()
    subprocess.run([kevo_tool, "encode", "-q", "-r", "--threshold", "128", "--all-pages", "-d", pages, images],
                   capture_output=True, timeout=WAIT)
    good = (pages / "scans" / "p4.kevo").read_bytes()
    (pages / "scans" / "cut.kevo").write_bytes(good[: len(good) * 2 // 3])
    damaged = bytearray(good)
    damaged[len(damaged) // 2 :] = bytes(len(damaged) - len(damaged) // 2)
    (pages / "scans" / "damaged.kevo").write_bytes(bytes(damaged))
    (pages / "scans" / "text.kevo").write_bytes(b"this is no KEVO file, but it is long enough to be read")
    assert not (pages / "scans" / "refused").exists()  # kevo -d made no folder for refused pages alone
    (pages / "scans" / "refused").mkdir()
    (pages / "scans" / "refused" / "text.kevo").write_bytes(b"no KEVO file either, though long enough to be read")
    return images, pages


def run(command, cwd, **options):
    return subprocess.run(list(map(str, command)), cwd=cwd, env=environment(cwd), capture_output=True, timeout=WAIT,
                          **options)


def outputs(folder):
    """The files below ``folder`` with their bytes, and its folders (None), which kevo makes only
    for an output it writes."""
    return {os.fsencode(p.relative_to(folder)): p.read_bytes() if p.is_file() else None for p in sorted(folder.rglob("*"))}


def report(path, tool):
    """The lines of a report, in input order, without what differs from run to run: the time,
    the tool's name and the folder the names start from (each checked)."""
    lines = [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()]
    for line in lines:
        assert (line.pop("tool"), line.pop("root")) == (tool, str(path.parent))
        del line["seconds"], line["time"]
    return sorted(lines, key=lambda line: (line.get("inputRaw", ""), line["input"], line.get("page", 0)))


def refusals(stderr, prog):
    """The messages of failed pages, without the program's name."""
    prefix = f"{prog}: ".encode()
    return sorted(line[len(prefix) :] for line in stderr.splitlines() if line.startswith(prefix))


# (kevo's command, kevo-migrate's options, the tree): the same settings in the two spellings.
RUNS = [
    (["encode", "--threshold", "128", "--all-pages"], ["--to", "kevo", "--threshold", "128", "--all-pages"], 0),
    (["encode", "--default-dpi", "150x75", "--xres", "400"], ["--to", "kevo", "--default-dpi", "150x75", "--xres", "400"],
     0),
    (["encode", "--page", "2", "--threshold", "1", "--orientation", "2"],
     ["--to", "kevo", "--page", "2", "--threshold", "1", "--orientation", "2"], 0),
    (["decode", "-f", "png"], ["--to", "png"], 1),
    (["decode", "-f", "tiff"], ["--to", "tiff"], 1),
    (["decode", "-f", "pbm", "--salvage"], ["--to", "pbm", "--salvage"], 1),
    (["decode", "-f", "pdf", "--title", "Akte 7"], ["--to", "pdf", "--title", "Akte 7"], 1),
]


@pytest.mark.parametrize("command, settings, tree", RUNS, ids=lambda value: " ".join(value) if isinstance(value, list) else None)
def test_the_same_tree_gives_the_same_outputs_report_and_refusals(trees, kevo_tool, tmp_path, command, settings, tree):
    source = trees[tree]
    for side in ("kevo", "migrate"):
        (tmp_path / side).mkdir()
        shutil.copytree(source, tmp_path / side / source.name, symlinks=True)

    by_kevo = run([kevo_tool, *command, "-q", "-r", "--report", "run.jsonl", "-d", "out", source.name], tmp_path / "kevo")
    by_migrate = run([PYTHON, "-m", "kevo.migrate", *settings, "--workers", "2", "-q", "--report", "run.jsonl", "-d",
                      "out", source.name], tmp_path / "migrate")

    assert by_kevo.returncode == 1  # the refused pages
    assert by_migrate.returncode == by_kevo.returncode, by_migrate.stderr
    assert refusals(by_migrate.stderr, "kevo-migrate") == refusals(by_kevo.stderr, "kevo")
    made = outputs(tmp_path / "migrate" / "out")
    expected = outputs(tmp_path / "kevo" / "out")
    assert sorted(made) == sorted(expected)
    assert [name for name in expected if made[name] != expected[name]] == []
    assert report(tmp_path / "migrate" / "run.jsonl", "kevo-migrate") == report(tmp_path / "kevo" / "run.jsonl", "kevo")


def make_page(folder):
    pixels = blocks(7, 64, 40)
    (folder / "page.pbm").write_bytes(pbm_raw(pixels))
    return pixels


@pytest.fixture
def as_root():
    if os.geteuid() != 0:
        pytest.skip("files of another user need root")


def plant_link(shared, victim):
    os.symlink(victim / "page.kevo", shared / "page.kevo")
    os.lchown(shared / "page.kevo", OTHER_USER, OTHER_USER)


def plant_file(shared, victim, mode=0o666):
    (shared / "page.kevo").write_bytes(b"old")
    os.chown(shared / "page.kevo", OTHER_USER, OTHER_USER)
    os.chmod(shared / "page.kevo", mode)


def plant_fifo(shared, victim):
    os.mkfifo(shared / "page.kevo", 0o666)
    os.chown(shared / "page.kevo", OTHER_USER, OTHER_USER)


PLANTED = "is a symbolic link of another user in a shared folder; not followed"
FOREIGN = "belongs to another user in a shared folder; not written"


@pytest.mark.parametrize("plant, refusal", [(plant_link, PLANTED), (plant_file, FOREIGN),
                                            (lambda s, v: plant_file(s, v, 0o4777), FOREIGN), (plant_fifo, FOREIGN)],
                         ids=["link", "file", "setuid file", "FIFO"])
def test_another_users_objects_in_a_shared_folder_are_left_alone(as_root, kevo_tool, tmp_path, plant, refusal):
    make_page(tmp_path)
    for side in ("kevo", "migrate"):
        shared, victim = tmp_path / side / "shared", tmp_path / side / "victim"
        shared.mkdir(parents=True)
        victim.mkdir()
        os.chmod(shared, 0o1777)
        (victim / "page.kevo").write_bytes(b"old")
        plant(shared, victim)
    before = {side: os.lstat(tmp_path / side / "shared" / "page.kevo") for side in ("kevo", "migrate")}

    by_kevo = run([kevo_tool, "encode", "-q", "-d", "kevo/shared", "page.pbm"], tmp_path)
    by_migrate = run([PYTHON, "-m", "kevo.migrate", "--to", "kevo", "--workers", "1", "-q", "-d", "migrate/shared",
                      "page.pbm"], tmp_path)

    assert (by_kevo.returncode, by_kevo.stderr.decode()) == (1, f"kevo: kevo/shared/page.kevo: {refusal}\n")
    assert (by_migrate.returncode, by_migrate.stderr.decode()) == (1, f"kevo-migrate: migrate/shared/page.kevo: {refusal}\n")
    for side in ("kevo", "migrate"):
        assert (tmp_path / side / "victim" / "page.kevo").read_bytes() == b"old"
        after = os.lstat(tmp_path / side / "shared" / "page.kevo")
        assert (after.st_ino, after.st_mode, after.st_uid) == (before[side].st_ino, before[side].st_mode, OTHER_USER)
        assert sorted(os.listdir(tmp_path / side / "shared")) == ["page.kevo"]  # no temporary left


@pytest.mark.parametrize("before, umask, after", [(0o644, 0o022, 0o644), (0o6755, 0o022, 0o755), (0o2750, 0o022, 0o750),
                                                  (None, 0o027, 0o640), (0o666, 0o077, 0o600)])
def test_a_replaced_output_keeps_no_setuid_bits_and_follows_the_umask(kevo_tool, tmp_path, before, umask, after):
    make_page(tmp_path)
    modes = {}
    for side, command in (("kevo", [kevo_tool, "encode", "-q", "-d", "kevo", "page.pbm"]),
                          ("migrate", [PYTHON, "-m", "kevo.migrate", "--to", "kevo", "--workers", "1", "-q", "-d",
                                       "migrate", "page.pbm"])):
        (tmp_path / side).mkdir()
        if before is not None:
            (tmp_path / side / "page.kevo").write_bytes(b"old")
            os.chmod(tmp_path / side / "page.kevo", before)
        result = run(command, tmp_path, preexec_fn=lambda: os.umask(umask))
        assert result.returncode == 0, result.stderr
        assert (tmp_path / side / "page.kevo").read_bytes() != b"old"
        modes[side] = stat.S_IMODE(os.stat(tmp_path / side / "page.kevo").st_mode)
    assert modes == {"kevo": after, "migrate": after}
