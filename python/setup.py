"""Builds the extension kevo._kevo against the in-memory C interface.

The library comes from the project around this folder: CMake builds its static target
kevo_api_static (Release, without tests or tools) into the build folder, and the extension
links it in, so the installed package needs no kevo library at run time.
Set KEVO_CMAKE_ARGS to pass more options to that CMake run.
"""

import hashlib
import os
import shlex
import subprocess
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
PROJECT = HERE.parent
TARGET = "kevo_api_static"


class BuildWithCMake(build_ext):
    def finalize_options(self):
        super().finalize_options()
        # Always compile and link the (one small) extension again: the library it links in may
        # come from another build folder than last time.
        self.force = True

    def build_extension(self, ext):
        extra = shlex.split(os.environ.get("KEVO_CMAKE_ARGS", ""))
        # A build folder per set of extra options, so that a build with other flags (a sanitizer,
        # say) never leaves its settings in the cache of the plain one.
        name = "kevo-cmake-" + hashlib.sha1("\0".join(extra).encode()).hexdigest()[:10] if extra else "kevo-cmake"
        build = Path(self.build_temp).resolve() / name
        configure = [
            "cmake", "-S", str(PROJECT), "-B", str(build),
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
        super().build_extension(ext)


setup(
    ext_modules=[
        Extension(
            "kevo._kevo",
            sources=["kevo/_kevo.cpp"],
            include_dirs=[str(PROJECT / "include")],
            language="c++",
            extra_compile_args=["-std=c++20", "-O2", "-Wall", "-Wextra", "-Werror", "-fvisibility=hidden"],
            libraries=["stdc++"],
        )
    ],
    cmdclass={"build_ext": BuildWithCMake},
)
