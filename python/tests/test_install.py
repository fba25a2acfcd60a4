"""The package as users install it: with cmake --install beside the module
(a moved prefix, a clean environment), and offline with Debian's pip, into a
folder and into a virtual environment."""

import os
import shutil
import subprocess
import sys

import pytest

PACKAGE_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
STAR = "/usr/include/X11/bitmaps/star"
PROBE = ("import xbmfilter, sys; b = xbmfilter.load(sys.argv[1]); "
         "print(b.width, b.height, b.hotspot, xbmfilter._native.default().module_path)")


def clean_env(**extra):
    """An environment with nothing of this build in it."""
    env = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/tmp"), "LANG": "C.UTF-8"}
    env.update(extra)
    return env


@pytest.fixture(scope="module")
def build_dir():
    build = os.environ.get("XBM_BUILD_DIR")
    if not build or not os.path.isdir(build):
        pytest.skip("XBM_BUILD_DIR does not name the build")
    return build


def test_cmake_install_finds_its_module_when_moved(build_dir, tmp_path):
    first = tmp_path / "first"
    subprocess.run(["cmake", "--install", build_dir, "--prefix", str(first)], check=True,
                   capture_output=True)
    moved = tmp_path / "moved"
    first.rename(moved)
    packages = list(moved.glob("lib/python3*/site-packages/xbmfilter"))
    assert len(packages) == 1, "the package is not installed where the README says"
    assert (moved / "lib" / "libxbmhost.so").exists()
    run = subprocess.run([sys.executable, "-c", PROBE, STAR], capture_output=True, text=True,
                         env=clean_env(PYTHONPATH=str(packages[0].parent)), check=True)
    width, height, *_, module = run.stdout.split()
    assert (width, height) == ("16", "16")
    assert module == str(moved / "lib" / "libxbmfilter.so")
    # The host library's header stands alone beside the module's, in C and in C++.
    for language in ("c", "c++"):
        subprocess.run(["cc", "-x", language, "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
                        "-pedantic-errors", "-I", str(moved / "include"), "-"],
                       input="#include <xbmfilter/xbmhost.h>\n", text=True, check=True)


def _pip_source(tmp_path):
    # A copy, since pip builds in the folder it is given.
    source = tmp_path / "source"
    shutil.copytree(PACKAGE_SOURCE, source, ignore=shutil.ignore_patterns(
        "tests", "build", "*.egg-info", "__pycache__"))
    return str(source)


PIP = ["-m", "pip", "install", "--no-build-isolation", "--no-index", "--quiet",
       "--disable-pip-version-check"]


def test_pip_install_into_a_folder_and_a_venv(tmp_path):
    module = os.environ["XBMFILTER_MODULE"]
    source = _pip_source(tmp_path)
    target = tmp_path / "target"
    subprocess.run([sys.executable, *PIP, "--target", str(target), source], check=True,
                   env=clean_env())
    run = subprocess.run([sys.executable, "-c", PROBE, STAR], capture_output=True, text=True,
                         env=clean_env(PYTHONPATH=str(target), XBMFILTER_MODULE=module))
    assert run.returncode == 0, run.stderr
    assert run.stdout.split()[:2] == ["16", "16"]
    # Without the variable such an install says what to do.
    run = subprocess.run([sys.executable, "-c", PROBE, STAR], capture_output=True, text=True,
                         env=clean_env(PYTHONPATH=str(target)))
    assert run.returncode != 0 and "XBMFILTER_MODULE" in run.stderr

    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, env=clean_env())
    python = str(venv / "bin" / "python")
    subprocess.run([python, *PIP, source], check=True, env=clean_env())
    run = subprocess.run([python, "-c", PROBE + "; import xbmfilter.pillow", STAR],
                         capture_output=True, text=True, env=clean_env(XBMFILTER_MODULE=module))
    assert run.returncode == 0, run.stderr
