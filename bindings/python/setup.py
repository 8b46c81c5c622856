"""Builds vurn_keywords._native against the vurn-keywords library.

The library is found, in this order, through
  VURN_KEYWORDS_BUILD_DIR  a CMake build tree of the library (such as
                           build/release): its headers and libvurn_keywords.so
                           are used where they are, the extension remembers
                           the library's folder (RUNPATH);
  pkg-config vurn-keywords an installed library (PKG_CONFIG_PATH for one
                           outside the usual places).
"""

import os
import re
import shlex
import subprocess

from setuptools import Extension, setup


def cmake_cache_value(build_dir, name):
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            found = re.match(rf"{re.escape(name)}:[A-Z]+=(.*)$", line.rstrip("\n"))
            if found:
                return found.group(1)
    raise SystemExit(f"{build_dir}/CMakeCache.txt has no {name}")


def from_build_tree(build_dir):
    build_dir = os.path.abspath(build_dir)
    source_dir = cmake_cache_value(build_dir, "vurn_keywords_SOURCE_DIR")
    version = cmake_cache_value(build_dir, "CMAKE_PROJECT_VERSION")
    library_dir = os.path.join(build_dir, "src")
    return version, {
        "include_dirs": [os.path.join(source_dir, "include"), os.path.join(build_dir, "include")],
        "library_dirs": [library_dir],
        "runtime_library_dirs": [library_dir],
        "libraries": ["vurn_keywords"],
    }


def from_pkg_config():
    def ask(*args):
        try:
            return subprocess.run(
                ["pkg-config", *args, "vurn-keywords"],
                check=True, capture_output=True, text=True,
            ).stdout.strip()
        except (OSError, subprocess.CalledProcessError) as failure:
            raise SystemExit(
                "vurn-keywords was not found: install the library (pkg-config "
                "vurn-keywords) or set VURN_KEYWORDS_BUILD_DIR to its build tree"
            ) from failure

    settings = {"include_dirs": [], "library_dirs": [], "libraries": [], "runtime_library_dirs": []}
    for flag in shlex.split(ask("--cflags-only-I")):
        settings["include_dirs"].append(flag[2:])
    for flag in shlex.split(ask("--libs")):
        if flag.startswith("-L"):
            settings["library_dirs"].append(flag[2:])
        elif flag.startswith("-l"):
            settings["libraries"].append(flag[2:])
    settings["runtime_library_dirs"] = [ask("--variable=libdir")]
    return ask("--modversion"), settings


build_dir = os.environ.get("VURN_KEYWORDS_BUILD_DIR")
version, settings = from_build_tree(build_dir) if build_dir else from_pkg_config()

setup(
    version=version,
    ext_modules=[
        Extension(
            "vurn_keywords._native",
            sources=["vurn_keywords/_native.cc"],
            language="c++",
            extra_compile_args=["-std=c++17", "-fvisibility=hidden"],
            **settings,
        )
    ],
)
