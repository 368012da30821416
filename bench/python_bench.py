#!/usr/bin/python3
"""Decode speed of the Python package beside the C interface on the same pages.

    bench/python_bench.py [--corpus DIR] [--library libkevoapi.so] [--repeat N] [--threads N]

Run it with the python that has kevo installed (scripts/test leaves one in build/python-venv).
For every KEVO file of the corpus (../shared/corpus/kevo by default) it times, in one process:

  C        kevoDecodeInto into a buffer made once, called through ctypes on libkevoapi.so
           (ctypes lets go of the GIL for the call, as the extension does)
  packed   kevo.decode(data, packed=True): probe, a new uint8 array, the decode
  bool     kevo.decode(data): the same, then the rows unpacked to one bool per pixel
  probe    kevo.probe(data), which kevo.decode calls first to size its array

Per page it prints the best time of --repeat runs of each and Python's overhead over C: the
difference in microseconds and the ratio. Then, with Pillow, it times in the same way

  plugin   Image.open on the file's bytes and load() through kevo.pillow
  TIFF     the same for the page as a G4 TIFF that Pillow (libtiff) wrote from its PBM
  packed   kevo.decode(data, packed=True) again, beside them

and prints the ratios plugin/packed, plugin/TIFF and packed/TIFF. Last it decodes the whole
corpus --repeat times on 1 and on --threads threads (C and Python) and prints the wall times
and the speed-ups, which show that the GIL is let go while the pages decode.
"""

import argparse
import ctypes
import io
import statistics
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import kevo

ROOT = Path(__file__).resolve().parents[1]


class KevoInfo(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("xResolution", ctypes.c_int32),
        ("yResolution", ctypes.c_int32),
        ("orientation", ctypes.c_int32),
        ("palette", ctypes.c_uint8 * 6),
    ]


def c_decoder(library_path):
    """A function that decodes bytes into a buffer of its own through the C interface."""
    library = ctypes.CDLL(str(library_path))
    decode_into = library.kevoDecodeInto
    decode_into.restype = ctypes.c_int
    decode_into.argtypes = [
        ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t,
        ctypes.POINTER(KevoInfo), ctypes.POINTER(ctypes.c_int32),
    ]

    def prepare(data):
        info = kevo.probe(data)
        stride = (info["width"] + 7) // 8
        out = ctypes.create_string_buffer(max(stride * info["height"], 1))

        def run():
            status = decode_into(data, len(data), out, len(out), stride, None, None)
            if status != 1:
                raise kevo.KevoError(status)

        return run

    return prepare


def best_of(repeat, *calls):
    """The best time of each call over `repeat` rounds; every round runs each call once, so
    that the calls share the machine's ups and downs."""
    best = [float("inf")] * len(calls)
    for _ in range(repeat):
        for i, call in enumerate(calls):
            start = time.perf_counter()
            call()
            best[i] = min(best[i], time.perf_counter() - start)
    return best


def pillow_table(pages, corpus, repeat):
    """Pillow's load of each page through the plugin and as a G4 TIFF, beside kevo.decode."""
    try:
        from PIL import Image

        import kevo.pillow  # noqa: F401 (registers the format)
    except ImportError:
        print("\n(no Pillow: the plugin is not timed)")
        return

    def load(data):
        with Image.open(io.BytesIO(data)) as image:
            image.load()

    print(f"\nPillow, best of {repeat} runs: open and load through the plugin, the same page as a G4 TIFF")
    print(f"{'page':<18} {'plugin ms':>10} {'TIFF ms':>8} {'packed ms':>10}"
          f" {'plugin/packed':>14} {'plugin/TIFF':>12} {'packed/TIFF':>12}")
    ratios = ([], [], [])
    for name, data in pages:
        source = corpus.parent / f"{name}.pbm"
        if not source.is_file():
            continue
        with Image.open(source) as image:
            tiff = io.BytesIO()
            image.save(tiff, format="TIFF", compression="group4")
        tiff = tiff.getvalue()
        plugin, g4, packed = best_of(
            repeat, lambda: load(data), lambda: load(tiff), lambda: kevo.decode(data, packed=True)
        )
        for values, value in zip(ratios, (plugin / packed, plugin / g4, packed / g4)):
            values.append(value)
        print(f"{name:<18} {plugin * 1e3:10.3f} {g4 * 1e3:8.3f} {packed * 1e3:10.3f}"
              f" {plugin / packed:14.3f} {plugin / g4:12.3f} {packed / g4:12.3f}")
    if ratios[0]:
        print(f"{'median':<18} {'':>10} {'':>8} {'':>10}" + "".join(
            f" {statistics.median(values):{width}.3f}" for values, width in zip(ratios, (14, 12, 12))))


def wall_time(threads, jobs):
    with ThreadPoolExecutor(threads) as pool:
        start = time.perf_counter()
        for future in [pool.submit(job) for job in jobs]:
            future.result()
        return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", type=Path, default=ROOT.parent / "shared" / "corpus" / "kevo")
    parser.add_argument("--library", type=Path, default=ROOT / "build" / "release" / "api" / "libkevoapi.so")
    parser.add_argument("--repeat", type=int, default=20)
    parser.add_argument("--threads", type=int, default=8)
    arguments = parser.parse_args()

    files = sorted(arguments.corpus.glob("*.kevo"))
    if not files:
        sys.exit(f"python_bench: no .kevo files in {arguments.corpus}")
    if not arguments.library.is_file():
        sys.exit(f"python_bench: no {arguments.library} (cmake --build build/release --target kevo_api)")
    prepare = c_decoder(arguments.library)
    pages = [(path.stem, path.read_bytes()) for path in files]

    print(f"kevo {kevo.__version__}, {len(pages)} pages, best of {arguments.repeat} runs")
    print(f"{'page':<18} {'Mpixel':>7} {'C ms':>8} {'packed ms':>10} {'bool ms':>8}"
          f" {'packed +us':>11} {'bool +us':>9} {'packed/C':>9} {'bool/C':>7}")
    ratios_packed, ratios_bool, probes = [], [], []
    totals = [0.0, 0.0, 0.0]
    for name, data in pages:
        info = kevo.probe(data)
        c_run = prepare(data)
        c, packed, unpacked, probe = best_of(
            arguments.repeat, c_run, lambda: kevo.decode(data, packed=True), lambda: kevo.decode(data),
            lambda: kevo.probe(data),
        )
        probes.append(probe)
        for i, value in enumerate((c, packed, unpacked)):
            totals[i] += value
        ratios_packed.append(packed / c)
        ratios_bool.append(unpacked / c)
        print(f"{name:<18} {info['width'] * info['height'] / 1e6:7.2f} {c * 1e3:8.3f} {packed * 1e3:10.3f}"
              f" {unpacked * 1e3:8.3f} {(packed - c) * 1e6:11.1f} {(unpacked - c) * 1e6:9.1f}"
              f" {packed / c:9.3f} {unpacked / c:7.3f}")
    print(f"{'all pages':<18} {'':>7} {totals[0] * 1e3:8.2f} {totals[1] * 1e3:10.2f} {totals[2] * 1e3:8.2f}"
          f" {(totals[1] - totals[0]) * 1e6 / len(pages):11.1f} {(totals[2] - totals[0]) * 1e6 / len(pages):9.1f}"
          f" {statistics.median(ratios_packed):9.3f} {statistics.median(ratios_bool):7.3f}")
    print("(the last line: summed times, the mean overhead per page, the median ratios)")
    print(f"kevo.probe alone (a part of kevo.decode's overhead): median {statistics.median(probes) * 1e6:.1f} us")

    pillow_table(pages, arguments.corpus, arguments.repeat)

    rounds = max(arguments.repeat // 4, 1)
    print(f"\nthe whole corpus {rounds} times over, wall time on 1 and on {arguments.threads} threads:")
    runs = {
        # Every C job has a buffer of its own, so that no two threads write into one.
        "C (ctypes)": [prepare(data) for _ in range(rounds) for _, data in pages],
        "kevo.decode packed": [lambda data=data: kevo.decode(data, packed=True) for _, data in pages] * rounds,
        "kevo.decode bool": [lambda data=data: kevo.decode(data) for _, data in pages] * rounds,
    }
    for label, jobs in runs.items():
        one = wall_time(1, jobs)
        many = wall_time(arguments.threads, jobs)
        print(f"  {label:<20} {one * 1e3:9.1f} ms  {many * 1e3:9.1f} ms  speed-up {one / many:5.2f}x")


if __name__ == "__main__":
    main()
