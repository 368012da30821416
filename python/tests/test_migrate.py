"""kevo.migrate end to end: a real dask scheduler and workers started here as processes of their
own, the embedded local cluster, resumes, damaged pages, collisions and large pages."""

import base64
import hashlib
import io
import json
import os
import signal
import subprocess
import sys
import time
import zlib
from pathlib import Path

import numpy as np
import pytest
from PIL import Image, PngImagePlugin

import kevo
from conftest import page_pixels, process_environment as environment

pytest.importorskip("distributed")
from kevo import migrate as migration  # noqa: E402

# The clients made here run tornado's loop as distributed 2022.12 does, which newer tornado warns of.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

PYTHON = sys.executable
WAIT = 120  # seconds any one process may take before the test gives up on it


# Page kinds of a tree: (pixels, palette); one puts black first, one has an odd width.
KINDS = [
    (page_pixels(1, 1728, 2376), kevo.WHITE_BLACK),
    (page_pixels(2, 1203, 1700), kevo.WHITE_BLACK),
    (page_pixels(3, 900, 1200), ((0, 0, 0), (255, 255, 255))),
]
KIND_FILES = [kevo.encode(pixels, dpi=(200, 100), palette=palette) for pixels, palette in KINDS]


def black_of(kind):
    pixels, palette = KINDS[kind]
    return pixels if palette == kevo.WHITE_BLACK else ~pixels


def make_tree(root, count):
    """``count`` KEVO pages below ``root`` in folders of 20; returns {relative path: kind}."""
    pages = {}
    for i in range(count):
        relative = f"box{i // 20:02d}/page{i:04d}.kevo"
        (root / relative).parent.mkdir(parents=True, exist_ok=True)
        (root / relative).write_bytes(KIND_FILES[i % len(KINDS)])
        pages[relative] = i % len(KINDS)
    return pages


def png_black(path):
    with open(path, "rb") as file, PngImagePlugin.PngImageFile(file) as image:  # no size limit
        assert image.mode == "1"
        return ~np.asarray(image)


def read_report(path):
    return [json.loads(line) for line in Path(path).read_text().splitlines()]


def files_below(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file())


def wait_for_lines(path, count, process):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if path.exists() and path.read_text().count("\n") >= count:
            return
        assert process.poll() is None, "the migration ended before the test could interrupt it"
        time.sleep(0.01)
    pytest.fail(f"no {count} report lines in {WAIT} s")


def assert_tree_migrated(target, pages, lines):
    """Every page has one ok or skipped line and an output with its pixels; the target holds
    the outputs and nothing else (no temporary file)."""
    assert sorted(line["input"] for line in lines) == sorted(f"archive/{r}" for r in pages)
    outputs = {f"archive/{r[:-5]}.png": kind for r, kind in pages.items()}
    assert files_below(target) == sorted(outputs)
    for relative, kind in outputs.items():
        np.testing.assert_array_equal(png_black(target / relative), black_of(kind), err_msg=relative)


class Cluster:
    """A dask scheduler and workers, each a process of its own on 127.0.0.1."""

    def __init__(self, folder):
        self.folder = folder
        self.env = environment(folder)
        self.workers = []
        scheduler_file = folder / "scheduler.json"
        self.scheduler = self._start("scheduler", [
            "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
            "--scheduler-file", str(scheduler_file),
        ])
        deadline = time.monotonic() + WAIT
        while not scheduler_file.exists() or not scheduler_file.read_text().strip():
            assert time.monotonic() < deadline and self.scheduler.poll() is None, "the scheduler did not start"
            time.sleep(0.05)
        time.sleep(0.05)
        self.address = json.loads(scheduler_file.read_text())["address"]

    def _start(self, name, arguments):
        log = open(self.folder / f"{name}.log", "wb")
        return subprocess.Popen([PYTHON, *arguments], cwd=self.folder, env=self.env, stdout=log, stderr=log)

    def add_worker(self):
        name = f"worker{len(self.workers)}"
        (self.folder / name).mkdir()
        self.workers.append(self._start(name, [
            "-m", "distributed.cli.dask_worker", self.address, "--no-nanny", "--nthreads", "2", "--host", "127.0.0.1",
            "--no-dashboard", "--memory-limit", "1.5GB", "--name", name, "--local-directory", str(self.folder / name),
        ]))

    def wait_for_workers(self, count):
        from distributed import Client

        with Client(self.address, timeout="30s") as client:
            client.wait_for_workers(count, timeout=WAIT)
            deadline = time.monotonic() + WAIT
            while len(client.scheduler_info()["workers"]) != count:  # a killed worker is gone
                assert time.monotonic() < deadline
                time.sleep(0.05)

    def stop(self):
        for process in self.workers + [self.scheduler]:
            if process.poll() is None:
                process.kill()
            process.wait()


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    running = Cluster(tmp_path_factory.mktemp("cluster"))
    try:
        running.add_worker()
        running.add_worker()
        running.wait_for_workers(2)
        yield running
    finally:
        running.stop()


def run_cli(arguments, cwd, **options):
    return subprocess.run([PYTHON, "-m", "kevo.migrate", *map(str, arguments)], cwd=cwd, env=environment(cwd),
                          capture_output=True, text=True, timeout=WAIT, **options)


def start_cli(arguments, cwd, **settings):
    """The command in a process of its own; ``settings`` are dask's, as environment variables."""
    env = dict(environment(cwd), **{f"DASK_{name.upper()}": value for name, value in settings.items()})
    return subprocess.Popen([PYTHON, "-m", "kevo.migrate", *map(str, arguments)], cwd=cwd, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def start_migration(cluster, folder, count, report, after, **settings):
    """A tree of ``count`` pages and the migration of it to png/ on the cluster, in two-page
    tasks; returns the pages and the client's process once the report has ``after`` lines."""
    pages = make_tree(folder / "archive", count)
    client = start_cli(["--scheduler", cluster.address, "--batch", "2", "--report", report, "-q", "-d", "png",
                        "archive"], folder, **settings)
    wait_for_lines(report, after, client)
    return pages, client


def test_a_worker_killed_part_way_loses_nothing(cluster, tmp_path):
    report = tmp_path / "run.jsonl"
    pages, client = start_migration(cluster, tmp_path, 300, report, after=40)
    victim = cluster.workers[0]
    victim.send_signal(signal.SIGKILL)
    victim.wait()
    cluster.add_worker()
    _, errors = client.communicate(timeout=WAIT)
    assert client.returncode == 0, errors

    lines = read_report(report)
    assert {line["status"] for line in lines} == {"ok"}
    assert_tree_migrated(tmp_path / "png", pages, lines)
    cluster.wait_for_workers(2)


def test_a_resume_after_the_client_is_killed_finishes_the_rest(cluster, tmp_path):
    first = tmp_path / "first.jsonl"
    pages, client = start_migration(cluster, tmp_path, 160, first, after=20)
    client.send_signal(signal.SIGKILL)
    client.communicate()
    done_before = {line["input"] for line in read_report(first)}

    second = tmp_path / "second.jsonl"
    rerun = run_cli(["--scheduler", cluster.address, "--skip-existing", "--report", second, "-q", "-d", "png",
                     "archive"], tmp_path)
    assert rerun.returncode == 0, rerun.stderr
    lines = read_report(second)
    assert_tree_migrated(tmp_path / "png", pages, lines)
    skipped = [line for line in lines if line["status"] == "skipped"]
    assert done_before <= {line["input"] for line in skipped}
    assert {line["status"] for line in lines} == {"ok", "skipped"}
    for line in skipped:  # with the facts of the page, as a migrated one has them
        kind = pages[line["input"][len("archive/"):]]
        output = (tmp_path / line["output"]).read_bytes()
        assert (line["width"], line["height"]) == KINDS[kind][0].shape[::-1]
        assert (line["xResolution"], line["yResolution"]) == (200, 100)
        assert line["outputBytes"] == len(output)
        assert line["outputSha256"] == hashlib.sha256(output).hexdigest()
        assert line["inputSha256"] == hashlib.sha256(KIND_FILES[kind]).hexdigest()


def test_a_killed_scheduler_fails_the_rest_as_the_disk_has_them_and_a_resume_finishes_them(tmp_path):
    (tmp_path / "lost").mkdir()
    lost = Cluster(tmp_path / "lost")
    try:
        lost.add_worker()
        lost.wait_for_workers(1)
        first = tmp_path / "first.jsonl"
        # The client waits this long for the scheduler to come back.
        pages, client = start_migration(lost, tmp_path, 160, first, after=20, distributed__comm__timeouts__connect="2s")
        lost.scheduler.send_signal(signal.SIGKILL)
        _, errors = client.communicate(timeout=WAIT)
    finally:
        lost.stop()  # the worker too, so that nothing is written after this
    assert client.returncode == 1
    lines = read_report(first)
    assert sorted(line["input"] for line in lines) == sorted(f"archive/{r}" for r in pages)
    # The report and the disk agree: every page reported migrated has its output, complete, and
    # no page reported failed has one.
    for line in lines:
        output = tmp_path / line["output"]
        if line["status"] == "ok":
            assert hashlib.sha256(output.read_bytes()).hexdigest() == line["outputSha256"], line
            np.testing.assert_array_equal(png_black(output), black_of(pages[line["input"][len("archive/"):]]))
        else:
            assert not output.exists(), line
    undone = [line for line in lines if line["status"] == "failed"]
    assert undone and {line["message"] for line in undone} == {
        "not migrated: the connection to the scheduler was lost (run again with --skip-existing)"}
    assert f"{len(undone)} of 160 pages not migrated" in errors and "archive/" not in errors

    rerun = run_cli(["--workers", "2", "--skip-existing", "--report", "second.jsonl", "-q", "-d", "png", "archive"],
                    tmp_path)
    assert rerun.returncode == 0, rerun.stderr
    assert_tree_migrated(tmp_path / "png", pages, read_report(tmp_path / "second.jsonl"))


def test_the_embedded_cluster_mirrors_the_tree_and_reports_every_page(tmp_path):
    archive = tmp_path / "archive"
    for relative in ("a/x.kevo", "b/x.kevo", "b/deeper/y.KEVO"):
        (archive / relative).parent.mkdir(parents=True, exist_ok=True)
        (archive / relative).write_bytes(KIND_FILES[0])
    (archive / "notes.txt").write_text("not a page")
    (archive / "link").symlink_to(archive / "a")  # a link to a folder is not followed
    odd_name = os.fsdecode(b"caf\xe9.kevo")
    (archive / odd_name).write_bytes(KIND_FILES[2])
    (tmp_path / "loose.kevo").write_bytes(KIND_FILES[1])
    # What a migration cut short left of an output of this run, and files that are not its own.
    (tmp_path / "out" / "archive" / "a").mkdir(parents=True)
    stale = tmp_path / "out" / "archive" / "a" / ".x.png.kevotmp-otherhost-4242-Ab12Cd"
    others = [tmp_path / "out" / "archive" / "a" / name for name in (".x.png.Zq81xT", ".z.png.kevotmp-otherhost-4242-Ab12Cd")]
    for path in [stale, *others]:
        path.write_bytes(b"partial")

    result = run_cli(["--workers", "2", "--report", "run.jsonl", "-d", "out", "archive", "loose.kevo"], tmp_path)

    assert result.returncode == 0, result.stderr
    assert "migrated 5 of 5 pages" in result.stderr and "[#" not in result.stderr  # no bar off a terminal
    expected = {"archive/a/x.png": 0, "archive/b/x.png": 0, "archive/b/deeper/y.png": 0, "loose.png": 1,
                os.fsdecode(b"archive/caf\xe9.png"): 2}
    assert files_below(tmp_path / "out") == sorted(
        [*expected, "archive/a/.x.png.Zq81xT", "archive/a/.z.png.kevotmp-otherhost-4242-Ab12Cd"])
    for relative, kind in expected.items():
        np.testing.assert_array_equal(png_black(tmp_path / "out" / relative), black_of(kind))
    lines = {line["output"]: line for line in read_report(tmp_path / "run.jsonl")}
    assert len(lines) == 5
    for line in lines.values():
        assert tuple(line)[: len(migration.REPORT_FIELDS)] == migration.REPORT_FIELDS
        source = tmp_path / os.fsdecode(base64.b64decode(line["inputRaw"])) if "inputRaw" in line else tmp_path / line["input"]
        output = tmp_path / (os.fsdecode(base64.b64decode(line["outputRaw"])) if "outputRaw" in line else line["output"])
        assert line["inputSha256"] == hashlib.sha256(source.read_bytes()).hexdigest()
        assert line["outputSha256"] == hashlib.sha256(output.read_bytes()).hexdigest()
        assert line["outputBytes"] == output.stat().st_size and line["status"] == "ok"
    odd = lines["out/archive/caf\ufffd.png"]
    assert base64.b64decode(odd["inputRaw"]) == b"archive/caf\xe9.kevo"
    assert "inputRaw" not in lines["out/loose.png"]

    script = Path(PYTHON).parent / "kevo-migrate"
    if script.exists():  # the console script of an installed package
        assert subprocess.run([str(script), "--help"], capture_output=True, timeout=WAIT).returncode == 0


def test_failed_pages_are_report_lines_and_the_others_go_on(cluster, tmp_path):
    archive = tmp_path / "archive"
    archive.mkdir()
    for i in range(6):
        (archive / f"good{i}.kevo").write_bytes(KIND_FILES[i % 3])
    (archive / "truncated.kevo").write_bytes(KIND_FILES[0][: len(KIND_FILES[0]) // 2])
    (archive / "text.kevo").write_bytes(b"this is no page at all, but it is long enough")
    damaged = bytearray(KIND_FILES[0])
    damaged[len(damaged) // 3 :] = bytes(len(damaged) - len(damaged) // 3)
    (archive / "damaged.kevo").write_bytes(bytes(damaged))
    (archive / "empty.kevo").write_bytes(b"")
    (archive / "lost").mkdir()  # a folder of failing pages alone gets no folder among the outputs
    (archive / "lost" / "nothing.kevo").write_bytes(b"")

    result = run_cli(["--scheduler", cluster.address, "--report", "png/run.jsonl", "-d", "png", "archive"], tmp_path)

    assert result.returncode == 1
    assert "Traceback" not in result.stderr
    lines = {Path(line["input"]).stem: line for line in read_report(tmp_path / "png" / "run.jsonl")}
    failed = {name for name, line in lines.items() if line["status"] == "failed"}
    assert failed == {"truncated", "text", "damaged", "empty", "nothing"}
    for name in failed:
        shown = lines[name]["input"]
        assert f"kevo-migrate: {shown}: {lines[name]['message']}" in result.stderr
        assert lines[name]["outputSha256"] is None and lines[name]["outputBytes"] == 0
    assert "not a KEVO file" in lines["text"]["message"]
    assert 0 < lines["damaged"]["rowsDecoded"] < 2376 and lines["damaged"]["width"] == 1728
    assert (lines["truncated"]["rowsExact"], lines["damaged"]["rowsExact"]) == (True, False)
    assert "rowsDecoded" not in lines["text"]
    assert files_below(tmp_path / "png") == [f"archive/good{i}.png" for i in range(6)] + ["run.jsonl"]
    assert not (tmp_path / "png" / "archive" / "lost").exists()
    # Every page failing leaves no folder at all, nor does a target that is no folder run.
    alone = run_cli(["--scheduler", cluster.address, "-q", "-d", "none", "archive/lost"], tmp_path)
    assert alone.returncode == 1 and not (tmp_path / "none").exists()
    (tmp_path / "file").write_bytes(b"")
    refused = run_cli(["--scheduler", cluster.address, "-q", "-d", "file", "archive/lost"], tmp_path)
    assert refused.returncode == 1 and "kevo-migrate: file: is not a folder" in refused.stderr
    for i in range(6):
        np.testing.assert_array_equal(png_black(tmp_path / "png" / f"archive/good{i}.png"), black_of(i % 3))


@pytest.mark.parametrize(
    "files, arguments",
    [
        (["one/x.kevo", "two/x.kevo"], ["{tmp}/one/x.kevo", "{tmp}/two/x.kevo"]),  # absolute: by name
        (["x.kevo", "x.KEVO"], ["x.kevo", "x.KEVO"]),
        (["box/x.kevo"], ["box", "box"]),
        (["scans/scan.tif", "scans/scan-01.png"], ["--to", "kevo", "--all-pages", "scans"]),  # ten pages: scan-01 ...
    ],
)
def test_two_inputs_for_one_output_are_refused_before_anything_runs(tmp_path, files, arguments):
    for name in files:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        if name.endswith(".tif"):
            frames = [Image.new("1", (16, 8), 1) for _ in range(10)]
            frames[0].save(tmp_path / name, save_all=True, append_images=frames[1:])
        elif name.endswith(".png"):
            Image.new("1", (16, 8), 1).save(tmp_path / name)
        else:
            (tmp_path / name).write_bytes(KIND_FILES[0])

    result = run_cli(["-d", "out", *[a.format(tmp=tmp_path) for a in arguments]], tmp_path)

    assert result.returncode == 2
    assert "would both be written to out/" in result.stderr
    assert not (tmp_path / "out").exists()


def tiff_bytes(frames, **settings):
    out = io.BytesIO()
    frames[0].save(out, format="TIFF", save_all=True, append_images=frames[1:], compression="group4", **settings)
    return out.getvalue()


def bilevel(pixels):
    """A mode "1" picture, True = black."""
    return Image.fromarray(~pixels)


def test_pages_to_kevo_follow_the_rules_of_kevo_encode(cluster, tmp_path, monkeypatch):
    pixels = [page_pixels(seed, 333, 201) for seed in range(12)]
    scans = tmp_path / "scans"
    scans.mkdir()
    (scans / "ten.tif").write_bytes(tiff_bytes([bilevel(p) for p in pixels[:10]], dpi=(400, 400)))
    (scans / "two.tif").write_bytes(tiff_bytes([bilevel(p) for p in pixels[10:12]]))
    (scans / "cm.tif").write_bytes(tiff_bytes([bilevel(pixels[0])], resolution_unit=3, resolution=80))
    colours = np.where(pixels[1][..., None], np.uint8([120, 0, 0]), np.uint8([250, 240, 200]))
    Image.fromarray(colours, "RGB").save(scans / "red.png", dpi=(200, 100))
    Image.fromarray(np.uint8(pixels[2]) * 100 + np.uint8(pixels[3]) * 50).save(scans / "grey.png")
    (scans / "plain.pbm").write_bytes(b"P4\n333 201\n" + np.packbits(pixels[4], axis=1).tobytes() + b"P4\n1 1\n\x00")

    monkeypatch.chdir(tmp_path)
    every = {line["output"]: line for line in migration.migrate(
        ["scans"], "all", to="kevo", all_pages=True, verify=True, scheduler=cluster.address)}
    one = {line["output"]: line for line in migration.migrate(
        ["scans/ten.tif", "scans/plain.pbm"], "one", to="kevo", default_dpi="150x75", scheduler=cluster.address)}
    third = migration.migrate(["scans/ten.tif"], "third", to="kevo", page=3, xres=150, scheduler=cluster.address)

    expected = {**{f"all/scans/ten-{n:02d}.kevo": (pixels[n - 1], (400, 400)) for n in range(1, 11)},
                "all/scans/two-1.kevo": (pixels[10], (300, 300)), "all/scans/two-2.kevo": (pixels[11], (300, 300)),
                "all/scans/cm.kevo": (pixels[0], (203, 203)), "all/scans/red.kevo": (pixels[1], (200, 100)),
                "all/scans/plain.kevo": (pixels[4], (300, 300))}
    assert every["all/scans/grey.kevo"]["status"] == "failed"
    assert "more than two colours" in every["all/scans/grey.kevo"]["message"]
    for output, (black, dpi) in expected.items():
        assert every[output]["status"] == "ok", every[output]
        data = (tmp_path / output).read_bytes()
        assert kevo.probe(data)["dpi"] == dpi
        np.testing.assert_array_equal(kevo.decode(data), black, err_msg=output)
    assert every["all/scans/ten-07.kevo"]["page"] == 7 and "page" not in every["all/scans/red.kevo"]
    no_resolution = "the input records no resolution; saved as 300 dpi (give --default-dpi)"
    assert every["all/scans/two-1.kevo"]["warnings"] == [no_resolution]
    assert every["all/scans/plain.kevo"]["warnings"] == [
        "more images follow the first in this file; only the first is taken", no_resolution]

    assert one["one/scans/ten.kevo"]["status"] == "failed"
    assert "a TIFF of 10 pages" in one["one/scans/ten.kevo"]["message"]
    assert not (tmp_path / "one/scans/ten.kevo").exists()
    assert (one["one/scans/plain.kevo"]["xResolution"], one["one/scans/plain.kevo"]["yResolution"]) == (150, 75)
    assert one["one/scans/plain.kevo"]["warnings"] == ["more images follow the first in this file; only the first is taken"]
    assert third[0]["status"] == "ok" and (third[0]["xResolution"], third[0]["yResolution"]) == (150, 400)
    np.testing.assert_array_equal(kevo.decode((tmp_path / "third/scans/ten.kevo").read_bytes()), pixels[2])


def test_the_largest_pages_are_migrated(cluster, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    big = np.zeros((16384, 16384), dtype=bool)  # more pixels than Pillow opens without complaint
    big[::97, ::3] = True
    largest = np.zeros((65535, (29999 + 7) // 8), dtype=np.uint8)
    largest[-1, -1] = 0x02  # the last pixel of the last row
    Path("pages").mkdir()
    Path("pages/big.kevo").write_bytes(kevo.encode(big))
    Path("pages/largest.kevo").write_bytes(kevo.encode(largest, width=29999))
    del largest

    # On workers of 1.5 GB each, read back too.
    lines = {Path(line["input"]).stem: line for line in migration.migrate(
        ["pages"], "checked", verify=True, scheduler=cluster.address)}

    assert {name: line["status"] for name, line in lines.items()} == {"big": "ok", "largest": "ok"}, lines
    np.testing.assert_array_equal(png_black("checked/pages/big.png"), big)
    del big
    # Read with zlib: Pillow would hold the page at a byte a pixel, 2 GB.
    data = Path("checked/pages/largest.png").read_bytes()
    assert data[16:24] == (29999).to_bytes(4, "big") + (65535).to_bytes(4, "big")
    chunks, at = [], 8
    while at < len(data):
        size = int.from_bytes(data[at : at + 4], "big")
        if data[at + 4 : at + 8] == b"IDAT":
            chunks.append(data[at + 8 : at + 8 + size])
        at += 12 + size
    rows = np.frombuffer(zlib.decompress(b"".join(chunks)), dtype=np.uint8).reshape(65535, -1)
    assert not rows[:, 0].any()  # no filtering
    assert (rows[:-1, 1:] == 0xFF).all() and rows[-1, -1] & 0xFE == 0xFC  # white, and the last pixel black


def test_verify_fails_and_removes_an_output_that_reads_back_wrong(tmp_path, monkeypatch):
    source = tmp_path / "page.kevo"
    source.write_bytes(KIND_FILES[1])
    written = kevo.convert

    def stored_wrong(source, target, **settings):  # as a disk that gives back other bytes would
        line = written(source, target, **settings)
        with open(target, "r+b") as file:
            file.seek(100)
            byte = file.read(1)
            file.seek(100)
            file.write(bytes([byte[0] ^ 0x10]))
        return line

    monkeypatch.setattr(kevo, "convert", stored_wrong)
    job = {"source": str(source), "target": str(tmp_path / "page.png"), "page": 0}
    results = {}
    for verify in (False, True):
        results[verify] = migration.run_batch([job], {"convert": {"format": "png"}, "verify": verify})[0]
        results[verify]["left"] = sorted(p.name for p in tmp_path.iterdir())

    assert (results[False]["status"], results[False]["left"]) == ("ok", ["page.kevo", "page.png"])
    assert (results[True]["status"], results[True]["outputSha256"]) == ("failed", None)
    assert results[True]["message"] == "the output read back differs from what was written"
    assert results[True]["left"] == ["page.kevo"]  # a page reported failed has no output


@pytest.mark.parametrize("terminal, quiet, bar", [(True, False, True), (True, True, False), (False, False, False)])
def test_the_progress_bar_shows_on_a_terminal_unless_quiet(cluster, tmp_path, terminal, quiet, bar):
    make_tree(tmp_path / "archive", 12)
    arguments = ["--scheduler", cluster.address, "-d", "png", "archive"] + (["-q"] if quiet else [])
    if terminal:
        main, side = os.openpty()
        with open(main, "rb", buffering=0) as screen:
            process = subprocess.Popen([PYTHON, "-m", "kevo.migrate", *arguments], cwd=tmp_path,
                                       env=environment(tmp_path), stderr=side, stdout=side)
            os.close(side)
            shown = b""
            try:
                while chunk := screen.read(4096):
                    shown += chunk
            except OSError:  # the terminal closed with the last process on it
                pass
            assert process.wait(timeout=WAIT) == 0
        shown = shown.decode()
    else:
        result = run_cli(arguments, tmp_path)
        assert result.returncode == 0
        shown = result.stderr
    assert ("12/12 pages" in shown and "pages/s" in shown and "left" in shown) == bar
    assert ("migrated 12 of 12 pages" in shown) == (not quiet)


def test_pages_to_pdf_with_recognition_are_the_tools_and_resume_with_their_sidecars(cluster, ocr_pages, kevo_tool,
                                                                                    tmp_path):
    (tmp_path / "archive" / "box").mkdir(parents=True)
    for name in ("text", "more", "blank"):
        (tmp_path / "archive" / "box" / f"{name}.kevo").write_bytes((ocr_pages / f"{name}.kevo").read_bytes())
    target = tmp_path / "pdf"
    # The tool's pages first, under the names the migration gives them (a sidecar names its PDF).
    tool = subprocess.run([kevo_tool, "decode", "-q", "-f", "pdf", "--ocr", "eng", "--text", "alto", "-r", "-d",
                           str(target), "archive"], cwd=tmp_path, capture_output=True, timeout=WAIT)
    assert tool.returncode == 0, tool.stderr

    def written():
        return {str(path.relative_to(target)): path.read_bytes() for path in target.rglob("*") if path.is_file()}

    expected = written()
    assert sorted(expected) == [f"archive/box/{name}.{kind}" for name in ("blank", "more", "text")
                                for kind in ("alto.xml", "pdf")]
    for path in target.rglob("*.*"):
        path.unlink()
    migrate = ["--scheduler", cluster.address, "--batch", "1", "--to", "pdf", "--ocr", "eng", "--text", "alto", "-d",
               "pdf", "archive"]
    result = run_cli(migrate + ["--report", "run.jsonl"], tmp_path)
    assert result.returncode == 0, result.stderr
    assert written() == expected  # recognition on one thread a page gives the same bytes
    lines = {line["output"]: line for line in read_report(tmp_path / "run.jsonl")}
    for name, words in (("text", True), ("more", True), ("blank", False)):
        line = lines[f"pdf/archive/box/{name}.pdf"]
        assert (line["status"], line["ocrWords"] > 50, line["settings"]) == (
            "ok", words, {"format": "pdf", "ocr": "eng", "text": "alto"}), line
        assert line["ocrConfidence"] > 50 if words else line["ocrConfidence"] == 0
    assert lines["pdf/archive/box/blank.pdf"]["warnings"] == ["tesseract found no words on the page"]
    assert "kevo-migrate: archive/box/blank.kevo: warning: tesseract found no words on the page" in result.stderr

    # A resumed run makes a page whose sidecar is missing and a cut PDF again, and leaves the rest.
    (target / "archive/box/more.alto.xml").unlink()
    cut = target / "archive/box/text.pdf"
    cut.write_bytes(cut.read_bytes()[:300])
    again = run_cli(migrate + ["--skip-existing", "-q", "--report", "again.jsonl"], tmp_path)
    assert again.returncode == 0, again.stderr
    assert {line["output"]: line["status"] for line in read_report(tmp_path / "again.jsonl")} == {
        "pdf/archive/box/text.pdf": "ok", "pdf/archive/box/more.pdf": "ok", "pdf/archive/box/blank.pdf": "skipped"}
    assert written() == expected

    refused = run_cli(["--to", "png", "--ocr", "eng", "-d", "png", "archive"], tmp_path)
    assert refused.returncode == 2 and "--ocr and --text go with --to pdf" in refused.stderr
    refused = run_cli(["--to", "png", "--title", "Akte 7", "-d", "png", "archive"], tmp_path)
    assert refused.returncode == 2 and "--title goes with --to pdf" in refused.stderr


def test_a_lost_pdf_page_leaves_neither_its_sidecar_nor_temporaries_behind(tmp_path):
    from kevo.migrate.lost import from_disk

    folder = tmp_path / "pdf"
    folder.mkdir()
    job = {"input": "a.kevo", "output": "pdf/a.pdf", "source": str(tmp_path / "a.kevo"), "target": str(folder / "a.pdf"),
           "sidecar": str(folder / "a.alto.xml"), "page": 0, "before": None, "sidecar_before": None}
    # The worker died between the sidecar, which goes into place first, and its PDF.
    (folder / "a.alto.xml").write_text("<alto/>")
    (folder / ".a.alto.xml.kevotmp-otherhost-4242-Ab12Cd").write_text("partial")
    (folder / "b.alto.xml").write_text("not this page's")
    failed = migration.task.blank_facts("lost")
    assert from_disk(job, {"convert": {}}, failed) is failed
    assert migration.remove_temporaries([job]) == 1
    assert files_below(folder) == ["b.alto.xml"]
