"""Installs the package from the source tree into a temporary virtual
environment and runs its tests there, as a user would install it:

    python3 -m venv --system-site-packages ENV
    ENV/bin/python -m pip install --no-build-isolation PACKAGE
    ENV/bin/python -m pytest tests

Run by ctest (python/tests/CMakeLists.txt) with the interpreter whose
packages the environment shares (Debian's).
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--package", required=True, help="the package's source folder")
    parser.add_argument("--build", required=True, help="CMake build folder, kept between runs")
    parser.add_argument("--cmake-args", default="", help="extra CMake arguments")
    parser.add_argument("--ondel", required=True, help="the ondel program, to compare with")
    parser.add_argument("pytest_args", nargs="*", help="more pytest arguments")
    args = parser.parse_args()
    package = Path(args.package).resolve()
    with tempfile.TemporaryDirectory(prefix="ondel-venv.") as temp:
        env_dir = Path(temp) / "venv"
        start = time.monotonic()
        # The system's pip, numpy, dask... through --system-site-packages;
        # none is copied in.
        subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip",
                        str(env_dir)], check=True)
        python = str(env_dir / "bin" / "python")
        env = dict(os.environ, ONDEL_BUILD_TEMP=args.build, ONDEL_CMAKE_ARGS=args.cmake_args,
                   ONDEL_BUILD_JOBS=os.environ.get("ONDEL_BUILD_JOBS", "2"),
                   PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_CACHE_DIR="1")
        subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-deps",
                        "-q", str(package)], check=True, env=env)
        print(f"run_in_venv: installed in {time.monotonic() - start:.1f} s", flush=True)
        env = dict(os.environ, ONDEL_PROGRAM=args.ondel, ONDEL_VENV=str(env_dir),
                   MPLBACKEND="Agg", PYTHONDONTWRITEBYTECODE="1")
        # From the temporary folder, so that `import ondel` is the installed
        # package and not the source folder.
        return subprocess.run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                               str(package / "tests"), *args.pytest_args],
                              cwd=temp, env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
