"""Builds ondel._ondel with this folder's CMake project (CMakeLists.txt).

Settings from the environment:
  ONDEL_CMAKE_ARGS   extra CMake arguments, split like a shell's words
                     (make test passes -DONDEL_PREBUILT=... to link the
                     project build's libraries instead of compiling them)
  ONDEL_BUILD_TEMP   where CMake builds (default: setuptools' build folder);
                     kept between runs, so a rebuild compiles what changed
  ONDEL_BUILD_JOBS   parallel compile jobs (default: the processors)
"""
import os
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        import pybind11

        out = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        temp = Path(os.environ.get("ONDEL_BUILD_TEMP") or self.build_temp).resolve()
        temp.mkdir(parents=True, exist_ok=True)
        jobs = os.environ.get("ONDEL_BUILD_JOBS") or str(os.cpu_count() or 1)
        configure = [
            "cmake", "-S", str(HERE), "-B", str(temp),
            "-DCMAKE_BUILD_TYPE=Release",
            # Built in its own folder and copied out: the output folder is
            # shared by every build of this tree (other compilers too).
            f"-DCMAKE_LIBRARY_OUTPUT_DIRECTORY={temp / 'out'}",
            # The interpreter running this build, and its pybind11.
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
        ] + shlex.split(os.environ.get("ONDEL_CMAKE_ARGS", ""))
        print("ondel: building the native module in", temp, flush=True)
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(temp), "--target", "_ondel", "-j", jobs],
                       check=True)
        built = Path(self.get_ext_fullpath(ext.name)).name
        out.mkdir(parents=True, exist_ok=True)
        shutil.copy2(temp / "out" / built, out / built)


setup(ext_modules=[Extension("ondel._ondel", sources=[])], cmdclass={"build_ext": CMakeBuild})
