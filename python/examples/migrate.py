"""Migrates an archive of KEVO pages to PNG in parallel with dask.bag, and checks every page.

    python3 migrate.py SOURCE_FOLDER TARGET_FOLDER [--scheduler threads|processes|distributed]

Each page is read as bytes, decoded with kevo.decode, written as a 1-bit PNG with its
resolution, palette and orientation, and checked: the PNG's pixels encoded again with kevo.encode must give
back the original file, byte for byte. Prints one line per page that failed and a summary.
"""

import argparse
import io
import sys
from pathlib import Path

import dask.bag as db
import numpy as np
from PIL import Image, PngImagePlugin

import kevo


def kevo_to_png(data):
    """The PNG bytes of one KEVO file: a 1-bit palette image with the file's resolution and
    its orientation in a text chunk."""
    info = kevo.probe(data)
    rows = kevo.decode(data, packed=True)
    image = Image.frombytes("P", (info["width"], info["height"]), rows.tobytes(), "raw", "P;1")
    image.putpalette(info["palette"][0] + info["palette"][1])
    text = PngImagePlugin.PngInfo()
    text.add_text("orientation", str(info["orientation"]))
    out = io.BytesIO()
    image.save(out, format="PNG", dpi=info["dpi"], pnginfo=text, optimize=True)
    return out.getvalue()


def png_to_kevo(data):
    """The KEVO bytes of a PNG that kevo_to_png wrote."""
    with Image.open(io.BytesIO(data)) as image:
        colour1 = np.asarray(image) == 1
        palette = image.getpalette()[:6]
        dpi = tuple(round(value) for value in image.info["dpi"])
        orientation = int(image.info.get("orientation", 0))
    return kevo.encode(colour1, dpi=dpi, orientation=orientation, palette=(palette[0:3], palette[3:6]))


def migrate_page(source, target_folder):
    """Converts one page; returns (file name, pixels, error or None)."""
    source = Path(source)
    try:
        data = source.read_bytes()
        png = kevo_to_png(data)
        if png_to_kevo(png) != data:
            return source.name, 0, "the PNG does not give back the same file"
        (Path(target_folder) / f"{source.stem}.png").write_bytes(png)
        info = kevo.probe(data)
        return source.name, info["width"] * info["height"], None
    except (OSError, ValueError) as failure:
        return source.name, 0, str(failure)


def migrate(sources, target_folder, scheduler="threads"):
    """Migrates every file in `sources` into `target_folder`; returns the per-page results."""
    Path(target_folder).mkdir(parents=True, exist_ok=True)
    pages = db.from_sequence(sorted(sources), npartitions=min(len(sources), 64) or 1)
    return pages.map(migrate_page, target_folder).compute(scheduler=scheduler)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", type=Path)
    parser.add_argument("target", type=Path)
    parser.add_argument("--scheduler", default="threads", choices=["threads", "processes", "distributed"])
    arguments = parser.parse_args()
    sources = list(arguments.source.glob("*.kevo"))
    if arguments.scheduler == "distributed":
        from dask.distributed import Client, LocalCluster

        with LocalCluster() as cluster, Client(cluster) as client:
            results = migrate(sources, arguments.target, scheduler=client.get)
    else:
        results = migrate(sources, arguments.target, scheduler=arguments.scheduler)
    failed = [(name, error) for name, _, error in results if error]
    for name, error in failed:
        print(f"{name}: {error}", file=sys.stderr)
    pixels = sum(count for _, count, _ in results)
    print(f"{len(results) - len(failed)} of {len(results)} pages migrated, {pixels / 1e6:.1f} Mpixel")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
