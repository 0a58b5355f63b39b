"""Builds the jflat Python package: the module jflat._core, over the library's C interface.

The module carries its own copy of the library: the build configures the project with CMake
and links its static library, libjflat.a (position-independent), into the module, so the
installed package needs nothing of jflat beside it. Settings (environment):

  JFLAT_LIBRARY_DIR  a folder holding a built libjflat.a (e.g. the project's build folder):
                     link that one instead of building it
  JFLAT_BUILD_JOBS   parallel jobs of that build (default: the CPUs, at most 8)
  JFLAT_PGO          ON: build the library profile-guided, as the programs' Release build is
                     (longer; default OFF)
"""

import os
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)


def version():
    numbers = {}
    with open(os.path.join(root, "include", "jflat", "version.h")) as header:
        for line in header:
            parts = line.split()
            if len(parts) == 3 and parts[0] == "#define" and parts[1].startswith("JFLAT_VERSION_"):
                numbers[parts[1][len("JFLAT_VERSION_"):]] = parts[2]
    return "{MAJOR}.{MINOR}.{PATCH}".format(**numbers)


class BuildWithLibrary(build_ext):
    """build_ext that first builds libjflat.a with CMake (unless JFLAT_LIBRARY_DIR names one)."""

    def library(self):
        given = os.environ.get("JFLAT_LIBRARY_DIR")
        if given:
            archive = os.path.join(given, "libjflat.a")
            if not os.path.exists(archive):
                sys.exit(f"JFLAT_LIBRARY_DIR={given}: no libjflat.a there")
            return archive
        build = os.path.abspath(os.path.join(self.build_temp, "jflat-library"))
        jobs = os.environ.get("JFLAT_BUILD_JOBS") or str(min(os.cpu_count() or 1, 8))
        subprocess.check_call(["cmake", "-S", root, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DJFLAT_TESTS=OFF", "-DJFLAT_SHARED=OFF",
                               "-DJFLAT_PGO=" + os.environ.get("JFLAT_PGO", "OFF")])
        subprocess.check_call(["cmake", "--build", build, "--target", "jflat_library", "-j", jobs])
        return os.path.join(build, "libjflat.a")

    def build_extensions(self):
        archive = self.library()
        for extension in self.extensions:
            extension.extra_objects.append(archive)
            extension.depends.append(archive)
        super().build_extensions()


setup(
    name="jflat",
    version=version(),
    description="Flatten JSON into line-oriented records and back, in bounded memory",
    license="See LICENSE",
    packages=["jflat"],
    package_data={"jflat": ["py.typed", "*.pyi"]},
    ext_modules=[Extension(
        "jflat._core",
        sources=["jflat/_core.c"],
        include_dirs=[os.path.join(root, "include")],
        extra_compile_args=["-std=c11", "-O2", "-Wall", "-Wextra"],
        # The library is C++ (without exceptions): its runtime comes from the system.
        extra_link_args=["-lstdc++", "-pthread"],
    )],
    cmdclass={"build_ext": BuildWithLibrary},
    python_requires=">=3.9",
)
