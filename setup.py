"""Builds scanlist._core with the project's CMake (pyproject.toml holds the rest)."""
import os
import pathlib
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """Configures the project with the module on, builds that one target into the package."""

    def build_extension(self, ext):
        out = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DSCANLIST_PYTHON=ON",
            "-DSCANLIST_TESTS=OFF",
            "-DSCANLIST_BENCH=OFF",
            f"-DSCANLIST_PYTHON_OUTPUT_DIR={out}",
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.run(["cmake", "--build", str(build), "--target", "scanlist_python", "-j", jobs], check=True)


# setuptools' own build folder inside the presets' build/, out of their way.
setup(ext_modules=[CMakeExtension("scanlist._core")], cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": "build/setuptools"}})
