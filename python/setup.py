"""Builds the extension kevo._kevo against the in-memory C interface.

The library's sources are those of the project around this folder, or, in a source
distribution, the copy of them in native/ that `setup.py sdist` puts there. CMake builds their
static target kevo_api_static (Release, without tests or tools) into the build folder, and the
extension links it in, so the installed package needs no kevo library at run time. The
package's version is the project's, read from the top CMakeLists.txt; kevo.__version__ is the
linked library's (kevoVersion), made from the same one.

Environment: KEVO_CMAKE_ARGS passes more options to that CMake run; KEVO_WARNINGS_AS_ERRORS=1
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
NATIVE_PARTS = ("CMakeLists.txt", "cmake", "include", "src", "host_support", "api")
TARGET = "kevo_api_static"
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

    def build_extension(self, ext):
        extra = shlex.split(os.environ.get("KEVO_CMAKE_ARGS", ""))
        if WARNINGS_AS_ERRORS:
            extra.append("-DCMAKE_COMPILE_WARNING_AS_ERROR=ON")
        # A build folder per set of extra options, so that a build with other flags (a sanitizer,
        # say) never leaves its settings in the cache of the plain one.
        name = "kevo-cmake-" + hashlib.sha1("\0".join(extra).encode()).hexdigest()[:10] if extra else "kevo-cmake"
        build = Path(self.build_temp).resolve() / name
        configure = [
            "cmake", "-S", str(NATIVE), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release", "-DKEVO_BUILD_TESTS=OFF", "-DKEVO_BUILD_TOOLS=OFF",
            "-DCMAKE_POSITION_INDEPENDENT_CODE=ON",
        ] + extra
        subprocess.run(configure, check=True)
        jobs = str(min(os.cpu_count() or 1, 8))
        subprocess.run(["cmake", "--build", str(build), "--target", TARGET, "-j", jobs], check=True)
        libraries = sorted(build.rglob(f"lib{TARGET}.a"))
        if not libraries:
            raise RuntimeError(f"CMake built no lib{TARGET}.a under {build}")
        ext.extra_objects = [str(libraries[0])]
        ext.include_dirs.append(str(build / "include"))  # kevo/version.h, which CMake made
        # The extension exports its init function only: the library's kevo* and flt* symbols
        # stay inside, so they never meet another copy of kevo in the same process.
        exports = build / "exports.map"
        exports.write_text("{\n  global: PyInit__kevo;\n  local: *;\n};\n")
        ext.extra_link_args = [f"-Wl,--version-script={exports}"]
        super().build_extension(ext)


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
        )
    ],
    cmdclass={"build_ext": BuildWithCMake, "sdist": SdistWithNativeSources},
)
