"""kevo.convert against the kevo tool: the same inputs give the same bytes, report lines and
refusals, and the tool's output rules hold for it too."""

import json
import os
import shutil
import stat
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import kevo

RNG = np.random.default_rng(7)
INK = RNG.random((40, 61)) < 0.3  # 61 pixels a row: the last byte of a row is partly padding


def _pbm_plain(pixels):
    rows = "\n".join("".join("1" if p else "0" for p in row) for row in pixels)
    return f"P1\n{pixels.shape[1]} {pixels.shape[0]}\n{rows}\n".encode()


def _pbm_raw(pixels):
    packed = np.packbits(pixels, axis=1, bitorder="big")
    return f"P4\n{pixels.shape[1]} {pixels.shape[0]}\n".encode() + packed.tobytes()


def _bilevel(pixels):
    return Image.fromarray(~pixels)  # mode "1": True is white


def _grey():
    return Image.fromarray((RNG.random(INK.shape) * 255).astype(np.uint8))


def make_inputs(folder):
    """The foreign-looking inputs: every reader, its page, resolution and threshold rules."""
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "plain.pbm").write_bytes(_pbm_plain(INK))
    (folder / "raw.pbm").write_bytes(_pbm_raw(INK))
    (folder / "scan \xe9 name.pbm").write_bytes(_pbm_raw(~INK))
    (folder.joinpath(os.fsdecode(b"latin1-\xff.pbm"))).write_bytes(_pbm_raw(INK))
    _grey().save(folder / "grey.pgm")
    _bilevel(INK).save(folder / "onebit.png", dpi=(200, 200))
    _grey().save(folder / "grey.png")
    two = Image.fromarray(INK.astype(np.uint8), mode="L").convert("P")
    two.putpalette([250, 240, 200, 20, 30, 90])
    two.save(folder / "twocolour.png")
    _bilevel(INK).save(folder / "g4.tif", compression="group4", dpi=(300, 300))
    _bilevel(INK).save(folder / "g3.tif", compression="group3")
    _grey().save(folder / "lzw.tif", compression="tiff_lzw")
    subprocess.run(["tiffcp", "-t", "-w", "16", "-l", "16", str(folder / "g4.tif"), str(folder / "tiled.tif")],
                   check=True)
    pages = [_bilevel(RNG.random((30 + 5 * i, 40)) < 0.2) for i in range(3)]
    pages[0].save(folder / "multi.tif", compression="group4", save_all=True, append_images=pages[1:])
    (folder / "notes.txt").write_bytes(b"not an image\n")
    (folder / "folder").mkdir()
    (folder / "page.kevo").write_bytes(kevo.encode(INK, dpi=(300, 300)))
    (folder / "odd.kevo").write_bytes(
        kevo.encode(INK, dpi=(204, 98), orientation=2, palette=((255, 255, 200), (0, 0, 128)))
    )
    (folder / "cut.kevo").write_bytes(kevo.encode(RNG.random((400, 300)) < 0.4)[:900])


# (tool command and options, convert's settings, input, output). The outputs are new names in
# a folder of their own for each side, so that the report lines' names are the same.
CASES = [
    ("encode", [], {}, "plain.pbm", "plain.kevo"),
    ("encode", ["--default-dpi", "200x100"], {"default_dpi": "200x100"}, "raw.pbm", "raw.kevo"),
    ("encode", ["--default-dpi", "150"], {"default_dpi": (150, 150)}, "scan \xe9 name.pbm", "awkward \xe9.kevo"),
    ("encode", [], {}, os.fsdecode(b"latin1-\xff.pbm"), os.fsdecode(b"out-\xff.kevo")),
    ("encode", ["--threshold", "128"], {"threshold": 128}, "grey.pgm", "grey-pgm.kevo"),
    ("encode", [], {}, "onebit.png", "onebit.kevo"),
    ("encode", ["--threshold=100"], {"threshold": 100}, "grey.png", "grey-png.kevo"),
    ("encode", [], {}, "twocolour.png", "twocolour.kevo"),
    ("encode", ["--xres", "150", "--orientation", "2"], {"xres": 150, "orientation": 2}, "g4.tif", "g4.kevo"),
    ("encode", [], {}, "g3.tif", "g3.kevo"),
    ("encode", ["--threshold", "128"], {"threshold": 128}, "lzw.tif", "lzw.kevo"),
    ("encode", [], {}, "tiled.tif", "tiled.kevo"),
    ("encode", ["--page", "2"], {"page": 2}, "multi.tif", "multi-page2.kevo"),
    ("decode", [], {}, "page.kevo", "page.png"),
    ("decode", [], {}, "page.kevo", "page.tif"),
    ("decode", [], {}, "page.kevo", "page.pbm"),
    ("decode", ["-f", "png"], {"format": "png"}, "odd.kevo", "odd.image"),
    ("decode", [], {}, "odd.kevo", "odd.tiff"),
    ("decode", ["--salvage"], {"salvage": True}, "cut.kevo", "cut.png"),
    # Refusals: of the file (exit status 1) and of the settings (2).
    ("encode", [], {}, "missing.pbm", "missing.kevo"),
    ("encode", [], {}, "folder", "folder.kevo"),
    ("encode", [], {}, "multi.tif", "multi.kevo"),
    ("encode", [], {}, "grey.png", "grey.kevo"),
    ("encode", [], {}, "notes.txt", "notes.kevo"),
    ("encode", [], {}, "page.kevo", "again.kevo"),
    ("encode", ["--format", "kevo"], {"format": "kevo"}, "plain.pbm", "plain.pbm"),
    ("encode", ["--default-dpi", "0x300"], {"default_dpi": "0x300"}, "plain.pbm", "dpi.kevo"),
    ("decode", [], {}, "cut.kevo", "cut.pbm"),
    ("decode", [], {}, "plain.pbm", "plain.png"),
    ("decode", [], {}, "page.kevo", "page.jpg"),
]


# The tool is the reference, as built: not under the sanitizer runtime that a sanitized build of
# the extension preloads into the tests (a failed job of the plain tool never ends under it).
TOOL_ENV = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


def _tool(kevo_tool, folder, args):
    return subprocess.run([kevo_tool] + args, cwd=folder, env=TOOL_ENV, capture_output=True, timeout=60)


def _report(folder):
    lines = (folder / "report.jsonl").read_bytes().splitlines()
    return [json.loads(line) for line in lines]


def _timeless(line):
    """The line without what differs between two runs and two front ends: the time, the tool
    (kevo or kevo.convert) and the folder the names start from."""
    return {key: value for key, value in line.items() if key not in ("seconds", "time", "tool", "root")}


def _convert(folder, monkeypatch, *args, **settings):
    """kevo.convert in `folder`: (exit status, message bytes, report line or lines)."""
    monkeypatch.chdir(folder)
    try:
        return 0, b"", kevo.convert(*args, **settings)
    except kevo.KevoError as error:
        return error.exit_status, os.fsencode(str(error)), error.reports or error.report
    finally:
        monkeypatch.undo()


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("inputs")
    make_inputs(folder)
    return folder


def _sides(inputs, tmp_path):
    tool_side, python_side = tmp_path / "tool", tmp_path / "python"
    for side in (tool_side, python_side):
        shutil.copytree(inputs, side, symlinks=True)
    return tool_side, python_side


@pytest.mark.parametrize("command, options, settings, source, target", CASES, ids=[f"{c[0]}-{c[3]}-{c[4]}" for c in CASES])
def test_the_tool_and_convert_agree(kevo_tool, inputs, tmp_path, monkeypatch, command, options, settings, source, target):
    tool_side, python_side = _sides(inputs, tmp_path)
    run = _tool(kevo_tool, tool_side, [command, "-q", "--report", "report.jsonl"] + options + [source, target])
    status, words, line = _convert(python_side, monkeypatch, source, target, **settings)

    assert status == run.returncode, run.stderr
    if run.returncode == 2:  # the settings: the first line, then the tool's hint to --help
        assert run.stderr.splitlines()[0] == b"kevo: " + words
        assert line is None
        assert not (python_side / target).exists()
        return
    assert run.stderr == (b"kevo: " + words + b"\n" if status else b"")
    (tool_line,) = _report(tool_side)
    assert _timeless(line) == _timeless(tool_line)
    assert (line["tool"], tool_line["tool"]) == ("kevo.convert", "kevo")
    assert (line["root"], tool_line["root"]) == (str(python_side), str(tool_side))
    assert line["status"] == ("ok" if status == 0 else "failed")
    tool_output, python_output = tool_side / target, python_side / target
    assert tool_output.exists() == python_output.exists()
    if tool_output.exists():
        assert python_output.read_bytes() == tool_output.read_bytes()
        assert stat.S_IMODE(python_output.stat().st_mode) == stat.S_IMODE(tool_output.stat().st_mode)
    assert set(os.listdir(python_side)) == set(os.listdir(tool_side)) - {"report.jsonl"}  # no temporaries left


def test_all_pages_and_skip_existing_agree(kevo_tool, inputs, tmp_path, monkeypatch):
    tool_side, python_side = _sides(inputs, tmp_path)
    for side in (tool_side, python_side):
        (side / "out").mkdir()
    run = _tool(kevo_tool, tool_side, ["encode", "-q", "--report", "report.jsonl", "--all-pages", "-d", "out",
                                       "multi.tif", "plain.pbm"])
    assert run.returncode == 0, run.stderr
    lines = _report(tool_side)
    status, _, pages = _convert(python_side, monkeypatch, "multi.tif", "out/multi.kevo", all_pages=True)
    assert status == 0
    _, _, single = _convert(python_side, monkeypatch, "plain.pbm", "out/plain.kevo", all_pages=True)
    by_output = sorted(lines, key=lambda line: line["output"])  # in the order the jobs finished
    assert [_timeless(line) for line in pages + single] == [_timeless(line) for line in by_output]
    assert [line["page"] for line in pages] == [1, 2, 3]
    for name in ("multi-1.kevo", "multi-2.kevo", "multi-3.kevo", "plain.kevo"):
        assert (python_side / "out" / name).read_bytes() == (tool_side / "out" / name).read_bytes()
    assert kevo.page_outputs(python_side / "multi.tif", "out/multi.kevo") == [
        (1, "out/multi-1.kevo"), (2, "out/multi-2.kevo"), (3, "out/multi-3.kevo")]
    # One page of such a run alone, as a cluster's task would convert it.
    (python_side / "out" / "multi-2.kevo").unlink()
    _, _, one = _convert(python_side, monkeypatch, "multi.tif", "out/multi-2.kevo", all_pages=True, page=2)
    assert _timeless(one) == _timeless(by_output[1])

    # Again, leaving what exists alone: the skipped lines describe the outputs.
    (tool_side / "report.jsonl").unlink()
    assert _tool(kevo_tool, tool_side, ["decode", "-q", "page.kevo", "page.kevo.png"]).returncode == 0
    run = _tool(kevo_tool, tool_side, ["decode", "-q", "--skip-existing", "--report", "report.jsonl",
                                       "page.kevo", "page.kevo.png"])
    (python_side / "page.kevo.png").write_bytes((tool_side / "page.kevo.png").read_bytes())
    assert run.returncode == 0, run.stderr
    _, _, skipped = _convert(python_side, monkeypatch, "page.kevo", "page.kevo.png", skip_existing=True)
    assert skipped["status"] == "skipped"
    assert _timeless(skipped) == _timeless(_report(tool_side)[0])


def test_settings_of_the_wrong_kind_are_refused_before_any_file_is_touched(tmp_path):
    page = tmp_path / "page.kevo"
    page.write_bytes(kevo.encode(INK))
    refusals = [
        ("out.kevo", {"threshold": 257}, "threshold wants a whole number from 0 to 256, not 257"),
        ("out.png", {"threshold": 128}, "threshold goes with encoding"),
        ("out.kevo", {"orientation": 1}, "orientation is 0 or 2: the file records no other value"),
        ("out.kevo", {"default_dpi": "300y"}, "--default-dpi wants N or NxM, each a whole number from 1 to 65535, not '300y'"),
        ("out.png", {"format": "jpeg"}, "unknown format 'jpeg' (kevo, pbm, tiff, png or pdf)"),
        ("out.png", {"ocr": "eng"}, "--ocr writes PDF: -o DOCUMENT.pdf, OUTPUT.pdf, or -f pdf with -d"),
        ("out.pdf", {"text": "alto"}, "--text goes with --ocr"),
        ("out.pdf", {"salvage": True}, "--salvage does not go with PDF outputs"),
        ("out.kevo", {"ocr": "eng"}, "ocr goes with decoding"),
        ("out.png", {"title": "Akte 7"}, "--title goes with -o DOCUMENT or PDF outputs"),
        ("out.kevo", {"title": "Akte 7"}, "title goes with decoding"),
        ("out.png", {"directory": tmp_path / "elsewhere"},
         f"the output {tmp_path / 'out.png'} is not below the directory {tmp_path / 'elsewhere'}"),
    ]
    for output, settings, words in refusals:
        with pytest.raises(kevo.KevoError) as raised:
            kevo.convert(page, tmp_path / output, **settings)
        assert (str(raised.value), raised.value.exit_status, raised.value.report) == (words, 2, None)
    with pytest.raises(kevo.KevoError, match="salvage goes with decoding"):
        kevo.convert(tmp_path / "in.pbm", tmp_path / "out.kevo", salvage=True)
    with pytest.raises(TypeError):
        kevo.convert(page, tmp_path / "out.kevo", threshold="128")
    with pytest.raises(TypeError):
        kevo.convert(3, tmp_path / "out.png")
    assert sorted(os.listdir(tmp_path)) == ["page.kevo"]


def test_a_titled_pdf_and_the_folders_of_a_directory_are_the_tools(kevo_tool, inputs, tmp_path, monkeypatch):
    tool_side, python_side = _sides(inputs, tmp_path)
    # The folders below -d are made as an output is written: a folder whose only page fails is
    # taken away again, on both sides.
    for side in (tool_side, python_side):
        (side / "sub").mkdir()
        shutil.copy(side / "cut.kevo", side / "sub" / "cut.kevo")
    run = _tool(kevo_tool, tool_side, ["decode", "-q", "-f", "pdf", "--title", "Akte 7", "-d", "out", "page.kevo",
                                       "sub/cut.kevo"])
    assert run.returncode == 1, run.stderr
    assert _convert(python_side, monkeypatch, "page.kevo", "out/page.pdf", title="Akte 7", directory="out")[0] == 0
    failed = _convert(python_side, monkeypatch, "sub/cut.kevo", "out/sub/cut.pdf", title="Akte 7", directory="out")
    assert failed[0] == 1
    assert sorted(os.listdir(python_side / "out")) == sorted(os.listdir(tool_side / "out")) == ["page.pdf"]
    titled = (python_side / "out" / "page.pdf").read_bytes()
    assert titled == (tool_side / "out" / "page.pdf").read_bytes()
    kevo.convert(python_side / "page.kevo", python_side / "plain.pdf")
    assert (python_side / "plain.pdf").read_bytes() != titled
    # Without a directory the output's folder must be there, as for kevo decode INPUT OUTPUT.
    with pytest.raises(kevo.KevoError) as raised:
        kevo.convert(python_side / "page.kevo", python_side / "missing" / "page.pdf")
    assert raised.value.exit_status == 1 and not (python_side / "missing").exists()


def test_a_pdf_with_recognition_is_the_tools_page(kevo_tool, ocr_pages, tmp_path, monkeypatch):
    tool_side, python_side = _sides(ocr_pages, tmp_path)
    run = _tool(kevo_tool, tool_side, ["decode", "-q", "-f", "pdf", "--ocr", "eng", "--text", "alto", "--report",
                                       "report.jsonl", "-d", "out", "text.kevo", "blank.kevo"])
    assert run.returncode == 0, run.stderr
    (python_side / "out").mkdir()
    lines = []
    for name, settings in (("text", {}), ("blank", {"format": "pdf"})):
        status, _, line = _convert(python_side, monkeypatch, f"{name}.kevo", f"out/{name}.pdf", ocr="eng", text="alto",
                                   **settings)
        assert status == 0
        lines.append(line)
    assert [_timeless(line) for line in lines] == [_timeless(line) for line in _report(tool_side)]
    assert lines[0]["ocrWords"] > 50 and lines[1]["ocrWords"] == 0
    assert lines[1]["warnings"] == ["tesseract found no words on the page"]
    for name in ("text.pdf", "text.alto.xml", "blank.pdf", "blank.alto.xml"):
        assert (python_side / "out" / name).read_bytes() == (tool_side / "out" / name).read_bytes(), name
    assert kevo.sidecar_name("out/text.pdf", "alto") == "out/text.alto.xml"

    # A resumed page is left alone only with its sidecar; a language tesseract lacks is refused.
    (python_side / "out" / "blank.alto.xml").unlink()
    _, _, again = _convert(python_side, monkeypatch, "text.kevo", "out/text.pdf", ocr="eng", text="alto",
                           skip_existing=True)
    _, _, redone = _convert(python_side, monkeypatch, "blank.kevo", "out/blank.pdf", ocr="eng", text="alto",
                            skip_existing=True)
    assert (again["status"], redone["status"]) == ("skipped", "ok")
    assert (python_side / "out" / "blank.alto.xml").read_bytes() == (tool_side / "out" / "blank.alto.xml").read_bytes()
    with pytest.raises(kevo.KevoError, match="cannot load the language 'qqq'") as raised:
        kevo.convert(python_side / "text.kevo", python_side / "qqq.pdf", ocr="qqq")
    assert raised.value.exit_status == 2 and not (python_side / "qqq.pdf").exists()


def test_a_failure_travels_whole_between_processes(tmp_path):
    import pickle

    with pytest.raises(kevo.KevoError) as raised:
        kevo.convert(tmp_path / "missing.pbm", tmp_path / "out.kevo")
    copy = pickle.loads(pickle.dumps(raised.value))
    assert (str(copy), copy.report, copy.exit_status) == (str(raised.value), raised.value.report, 1)
    assert copy.report["status"] == "failed" and copy.report["message"] == "cannot open: No such file or directory"


# The output rules, against the tool: each case plants something where the output goes, then
# both write there (in a child process each, under umask 022, so that a FIFO that no one reads
# could never hold up the tests).
CONVERT_IN_A_CHILD = """
import json, os, sys
import kevo
os.umask(int(sys.argv[3], 8))
try:
    kevo.convert(sys.argv[1], sys.argv[2])
    print(json.dumps([0, ""]))
except kevo.KevoError as error:
    print(json.dumps([error.exit_status, str(error)]))
"""

OTHER = 65534  # nobody: the owner of what another user planted
ROOT_ONLY = pytest.mark.skipif(os.geteuid() != 0, reason="objects of another user need root")


def _python_convert(folder, source, target, umask="022"):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-c", CONVERT_IN_A_CHILD, source, target, umask], cwd=folder, env=env,
                         capture_output=True, text=True, timeout=20)
    assert run.returncode == 0, run.stderr
    status, words = json.loads(run.stdout)
    return status, f"kevo: {words}\n" if words else ""


def _tool_convert(kevo_tool, folder, source, target, umask="022"):
    run = subprocess.run(["sh", "-c", f'umask {umask} && exec "$0" "$@"', kevo_tool, "encode", "-q", source, target],
                         cwd=folder, env=TOOL_ENV, capture_output=True, text=True, timeout=20)
    return run.returncode, run.stderr


def _plant_link(shared, aim, owner):
    os.symlink(aim, shared / "out.kevo")
    os.lchown(shared / "out.kevo", owner, owner)


def _plant_file(shared, mode):
    (shared / "out.kevo").write_bytes(b"old")
    os.chown(shared / "out.kevo", OTHER, OTHER)
    os.chmod(shared / "out.kevo", mode)


def _plant_fifo(shared):
    os.mkfifo(shared / "out.kevo", 0o666)
    os.chown(shared / "out.kevo", OTHER, OTHER)


LINK = "shared/out.kevo: is a symbolic link of another user in a shared folder; not followed"
FOREIGN = "shared/out.kevo: belongs to another user in a shared folder; not written"
SHARED_CASES = [
    ("another user's link", lambda shared: _plant_link(shared, "../victim", OTHER), LINK),
    ("another user's dangling link", lambda shared: _plant_link(shared, "../fresh", OTHER), LINK),
    ("another user's file", lambda shared: _plant_file(shared, 0o666), FOREIGN),
    ("another user's setuid file", lambda shared: _plant_file(shared, 0o4777), FOREIGN),
    ("another user's FIFO", _plant_fifo, FOREIGN),
    ("our own link", lambda shared: _plant_link(shared, "../victim", 0), None),
]


@ROOT_ONLY
@pytest.mark.parametrize("what, plant, refusal", SHARED_CASES, ids=[c[0] for c in SHARED_CASES])
def test_shared_folders_hold_for_convert_as_for_the_tool(kevo_tool, tmp_path, what, plant, refusal):
    (tmp_path / "page.pbm").write_bytes(_pbm_raw(INK))
    expected = kevo.convert(tmp_path / "page.pbm", tmp_path / "expected.kevo")
    assert expected["status"] == "ok"
    outcomes = []
    for run in (_tool_convert, _python_convert):
        shared = tmp_path / "shared"
        shared.mkdir()
        os.chmod(shared, 0o1777)
        (tmp_path / "victim").write_bytes(b"old")
        plant(shared)
        before = os.lstat(shared / "out.kevo")
        outcomes.append(run(kevo_tool, tmp_path, "page.pbm", "shared/out.kevo") if run is _tool_convert
                        else run(tmp_path, "page.pbm", "shared/out.kevo"))
        if refusal is None:
            assert (tmp_path / "victim").read_bytes() == (tmp_path / "expected.kevo").read_bytes()
        else:
            assert (tmp_path / "victim").read_bytes() == b"old"
            assert not (tmp_path / "fresh").exists()
            after = os.lstat(shared / "out.kevo")
            assert (after.st_ino, after.st_mode, after.st_uid) == (before.st_ino, before.st_mode, before.st_uid)
        assert [name for name in os.listdir(shared) if name.startswith(".")] == []
        shutil.rmtree(shared)
    assert outcomes[0] == outcomes[1] == ((0, "") if refusal is None else (1, f"kevo: {refusal}\n"))


@pytest.mark.parametrize("before, umask, after", [(0o644, "022", 0o644), (0o666, "022", 0o644), (0o4777, "022", 0o755),
                                                  (0o2750, "022", 0o750), (None, "077", 0o600), (None, "002", 0o664)])
def test_a_replacement_keeps_no_setuid_bits_and_follows_the_umask(kevo_tool, tmp_path, before, umask, after):
    (tmp_path / "page.pbm").write_bytes(_pbm_raw(INK))
    modes = []
    for run in (_tool_convert, _python_convert):
        if before is not None:
            (tmp_path / "out.kevo").write_bytes(b"old")
            os.chmod(tmp_path / "out.kevo", before)
        args = (tmp_path, "page.pbm", "out.kevo", umask)
        assert (run(kevo_tool, *args) if run is _tool_convert else run(*args)) == (0, "")
        modes.append(stat.S_IMODE(os.stat(tmp_path / "out.kevo").st_mode))
        (tmp_path / "out.kevo").unlink()
    assert modes == [after, after]


def test_a_link_and_its_target_survive_a_failed_write(tmp_path):
    (tmp_path / "cut.kevo").write_bytes(kevo.encode(RNG.random((400, 300)) < 0.4)[:900])
    (tmp_path / "victim.png").write_bytes(b"old")
    os.symlink("victim.png", tmp_path / "out.png")
    with pytest.raises(kevo.KevoError, match=r"cut\.kevo: .*row"):
        kevo.convert(tmp_path / "cut.kevo", tmp_path / "out.png")
    assert os.readlink(tmp_path / "out.png") == "victim.png"
    assert (tmp_path / "victim.png").read_bytes() == b"old"
    assert sorted(os.listdir(tmp_path)) == ["cut.kevo", "out.png", "victim.png"]
