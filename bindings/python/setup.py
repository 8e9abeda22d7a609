"""Builds the native half of brisling with the project's own CMake: the
library and the module are configured and built in a scratch directory,
and the module (with the SpiderMonkey engine's, when the machine has
SpiderMonkey) is put into the package."""
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        os.makedirs(build, exist_ok=True)
        configure = ["cmake", "-S", TOP, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DTARNWICK_BUILD_TESTS=OFF", "-DTARNWICK_PYTHON=ON",
                     "-DPython_EXECUTABLE=" + sys.executable]
        try:
            import pybind11  # present when pip fetched it; Debian's pybind11-dev otherwise
            configure.append("-Dpybind11_DIR=" + pybind11.get_cmake_dir())
        except ImportError:
            pass
        subprocess.run(configure, check=True)
        # The processors this process may use (a run pinned to some cores, or a
        # container's share); macOS has no affinity call, only the count.
        if hasattr(os, "sched_getaffinity"):
            jobs = str(len(os.sched_getaffinity(0)) or 2)
        else:
            jobs = str(os.cpu_count() or 2)
        subprocess.run(["cmake", "--build", build, "--target", "brisling_python", "-j", jobs],
                       check=True)
        built = os.path.join(build, "python", "brisling")
        target = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(target, exist_ok=True)
        for name in os.listdir(built):
            if name.startswith("_native"):
                shutil.copy2(os.path.join(built, name), os.path.join(target, name))
        engines = os.path.join(built, "tarnwick")
        if os.path.isdir(engines):
            shutil.copytree(engines, os.path.join(target, "tarnwick"), dirs_exist_ok=True)


setup(ext_modules=[Extension("brisling._native", sources=[])], cmdclass={"build_ext": CMakeBuild})
