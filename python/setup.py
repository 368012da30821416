"""Builds the extensions kevo._kevo, on the in-memory C interface, and kevo._engine, on the
conversion engine that the kevo tool runs (kevo.convert).

The library's sources are those of the project around this folder, or, in a source
distribution, the copy of them in native/ that `setup.py sdist` puts there. CMake builds their
static targets kevo_api_static and kevo_engine_bundle (Release, without tests or tools) into the
build folder, and each extension links its own in, so the installed package needs no kevo
library at run time (the engine's needs libtiff, libpng, libcrypto, libqpdf and zlib, and
libtesseract where the build found it: kevo.convert(..., ocr=...), by the rule of the project's
KEVO_OCR, AUTO unless KEVO_CMAKE_ARGS says -DKEVO_OCR=ON or OFF; CMake writes the link flags
of the bundle beside it, in kevo_engine_bundle.link). The package's version
is the project's, read from the top CMakeLists.txt; kevo.__version__ is the linked library's
(kevoVersion), made from the same one.

Environment: KEVO_CMAKE_ARGS passes more options to that CMake run; KEVO_JOBS how many
compilers it runs at once (at most 8 by default); KEVO_WARNINGS_AS_ERRORS=1
makes warnings errors in the library and the extension (the project's own test runs set it; a
user's newer compiler may warn of more and still build).
"""

import hashlib
import os
import re
import shlex
import shutil
import subprocess
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
BUNDLED = HERE / "native"
NATIVE = BUNDLED if (BUNDLED / "CMakeLists.txt").is_file() else HERE.parent
# What CMake needs to build the archive below, as a source distribution carries it in native/.
NATIVE_PARTS = ("CMakeLists.txt", "cmake", "include", "src", "host_support", "api", "engine")
# The archive each extension links in.
TARGETS = {"kevo._kevo": "kevo_api_static", "kevo._engine": "kevo_engine_bundle"}
ENGINE_PARTS = ("", "imageio", "documents", "outputs", "report")
WARNINGS_AS_ERRORS = os.environ.get("KEVO_WARNINGS_AS_ERRORS") == "1"


def project_version():
    text = (NATIVE / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*kevo\s+VERSION\s+([0-9][0-9.]*)", text)
    if not found:
        raise RuntimeError(f"no project(kevo VERSION ...) in {NATIVE / 'CMakeLists.txt'}")
    return found.group(1)


VERSION = project_version()


class BuildWithCMake(build_ext):
    def finalize_options(self):
        super().finalize_options()
        # Always compile and link the (one small) extension again: the library it links in may
        # come from another build folder than last time.
        self.force = True

    def run(self):
        self.archives = self.build_archives()
        super().run()

    def build_archives(self):
        """Configures and builds the archives once for both extensions; returns their paths."""
        extra = shlex.split(os.environ.get("KEVO_CMAKE_ARGS", ""))
        if WARNINGS_AS_ERRORS:
            extra.append("-DCMAKE_COMPILE_WARNING_AS_ERROR=ON")
        # A build folder per set of extra options, so that a build with other flags (a sanitizer,
        # say) never leaves its settings in the cache of the plain one.
        name = "kevo-cmake-" + hashlib.sha1("\0".join(extra).encode()).hexdigest()[:10] if extra else "kevo-cmake"
        build = Path(self.build_temp).resolve() / name
        self.cmake_build = build
        configure = [
            "cmake", "-S", str(NATIVE), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release", "-DKEVO_BUILD_TESTS=OFF", "-DKEVO_BUILD_TOOLS=OFF",
            "-DKEVO_BUILD_ENGINE=ON", "-DKEVO_BUILD_LOADERS=OFF",
            "-DCMAKE_POSITION_INDEPENDENT_CODE=ON",
        ] + extra
        subprocess.run(configure, check=True)
        jobs = os.environ.get("KEVO_JOBS") or str(min(os.cpu_count() or 1, 8))
        targets = sorted(set(TARGETS.values()))
        subprocess.run(["cmake", "--build", str(build), "-j", jobs, "--target"] + targets, check=True)
        archives = {}
        for target in targets:
            libraries = sorted(build.rglob(f"lib{target}.a"))
            if not libraries:
                raise RuntimeError(f"CMake built no lib{target}.a under {build}")
            archives[target] = str(libraries[0])
        return archives

    def build_extension(self, ext):
        ext.extra_objects = [self.archives[TARGETS[ext.name]]]
        ext.include_dirs.append(str(self.cmake_build / "include"))  # kevo/version.h, which CMake made
        # An extension exports its init function only: the library's kevo* and flt* symbols
        # stay inside, so they never meet another copy of kevo in the same process (the other
        # extension's included).
        init = "PyInit_" + ext.name.rsplit(".", 1)[1]
        exports = self.cmake_build / f"exports-{init}.map"
        exports.write_text(f"{{\n  global: {init};\n  local: *;\n}};\n")
        ext.extra_link_args = [f"-Wl,--version-script={exports}"]
        if ext.name == "kevo._engine":
            ext.extra_link_args += self.bundle_link_flags()
        super().build_extension(ext)


    def bundle_link_flags(self):
        """The libraries the engine's documents (and recognition, where built) need, as CMake found them."""
        found = sorted(self.cmake_build.rglob("kevo_engine_bundle.link"))
        if not found:
            raise RuntimeError(f"CMake wrote no kevo_engine_bundle.link under {self.cmake_build}")
        return found[0].read_text().split()


class SdistWithNativeSources(sdist):
    """Puts the library's sources (and the licence) into the source distribution, so that it
    builds wherever it is unpacked."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        target = Path(base_dir) / "native"
        for part in NATIVE_PARTS:
            source = NATIVE / part
            if source.is_dir():
                shutil.copytree(source, target / part, ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
            else:
                target.mkdir(parents=True, exist_ok=True)
                shutil.copy2(source, target / part)
        licence = NATIVE / "LICENSE"  # in a source distribution, already beside setup.py
        if licence.is_file():
            shutil.copy2(licence, Path(base_dir) / "LICENSE")


compile_args = ["-std=c++20", "-O2", "-Wall", "-Wextra", "-fvisibility=hidden"]
if WARNINGS_AS_ERRORS:
    compile_args.append("-Werror")

setup(
    version=VERSION,
    ext_modules=[
        Extension(
            "kevo._kevo",
            sources=["kevo/_kevo.cpp"],
            include_dirs=[str(NATIVE / "include")],
            language="c++",
            extra_compile_args=compile_args,
            libraries=["stdc++"],
        ),
        Extension(
            "kevo._engine",
            sources=["kevo/_engine.cpp"],
            include_dirs=[str(NATIVE / "include"), str(NATIVE / "host_support")]
            + [str(NATIVE / "engine" / part) for part in ENGINE_PARTS],
            language="c++",
            extra_compile_args=compile_args,
            libraries=["tiff", "png", "crypto", "stdc++"],
        ),
    ],
    cmdclass={"build_ext": BuildWithCMake, "sdist": SdistWithNativeSources},
)
