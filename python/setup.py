# SPDX-License-Identifier: MIT
"""Builds the extension module quib._quib from the library's own sources,
and the programs' (python -m quib and the quib and quib-pack commands run
them in the module's process), so the package needs no installed libquib.

In the project's tree the library is src/lzss and the programs src/cli,
beside this folder: they are copied into lzss/ and lzss/cli/ here (and the
version and one-line summary, from the project's CMakeLists.txt, into
lzss/VERSION), which is also what an sdist carries, so that an sdist builds
alone, from a folder with nothing else. The source lists are the library's
and the programs' own sources.txt, shared with their CMake build."""
import filecmp
import os
import re
import shutil
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

here = os.path.dirname(os.path.abspath(__file__))
library = os.path.join(here, "lzss")
project_library = os.path.join(os.path.dirname(here), "src", "lzss")
project_cmake = os.path.join(os.path.dirname(here), "CMakeLists.txt")


def copy_if_changed(source, target):
    if not os.path.exists(target) or not filecmp.cmp(source, target, shallow=False):
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)


if os.path.isdir(project_library):
    for folder, _, files in os.walk(project_library):
        for name in files:
            if name.endswith((".cpp", ".h", ".txt", ".in")) and "CMakeLists" not in name:
                source = os.path.join(folder, name)
                copy_if_changed(source, os.path.join(library, os.path.relpath(source, project_library)))
    # The programs, which the module runs, and their messages, which its
    # errors say.
    project_programs = os.path.join(os.path.dirname(here), "src", "cli")
    for name in os.listdir(project_programs):
        if name.endswith((".cpp", ".h", ".txt")) and "CMakeLists" not in name:
            copy_if_changed(os.path.join(project_programs, name), os.path.join(library, "cli", name))
    # The project's license, which the sdist and the wheel carry.
    project_license = os.path.join(os.path.dirname(here), "LICENSE")
    if os.path.exists(project_license):
        copy_if_changed(project_license, os.path.join(here, "LICENSE"))
    with open(project_cmake) as f:
        project = re.search(r'project\(quib VERSION (\d+\.\d+\.\d+) DESCRIPTION "([^"]+)"', f.read())
    with open(os.path.join(library, "VERSION"), "w") as f:
        f.write(project.group(1) + "\n" + project.group(2) + "\n")
with open(os.path.join(library, "VERSION")) as f:
    # The version, then the project's one-line summary.
    full_version, summary = f.read().splitlines()[:2]
major, minor, patch = full_version.split(".")

generated = os.path.join(here, "build", "generated")
os.makedirs(os.path.join(generated, "quib"), exist_ok=True)
with open(os.path.join(library, "include", "quib", "version.h.in")) as f:
    header = f.read()
for name, value in (("PROJECT_VERSION_MAJOR", major), ("PROJECT_VERSION_MINOR", minor),
                    ("PROJECT_VERSION_PATCH", patch), ("PROJECT_VERSION", full_version)):
    header = header.replace(f"@{name}@", value)
with open(os.path.join(generated, "quib", "version.h"), "w") as f:
    f.write(header)

with open(os.path.join(library, "sources.txt")) as f:
    names = [line.strip() for line in f if line.strip() and not line.startswith("#")]
names.append("threads_windows.cpp" if sys.platform == "win32" else "threads_posix.cpp")
with open(os.path.join(library, "cli", "sources.txt")) as f:
    program_names = [line.strip() for line in f if line.strip() and not line.startswith("#")]
program_names.append("system_io_windows.cpp" if sys.platform == "win32" else "system_io_posix.cpp")
sources = (["quib/_quib.cpp", "quib/_programs.cpp"] + [os.path.join("lzss", name) for name in names] +
           [os.path.join("lzss", "cli", name) for name in program_names])

# Every header the sources include: a build tree reused after one of them
# changes must be rebuilt, not linked from stale objects.
headers = sorted(
    os.path.relpath(os.path.join(folder, name), here)
    for folder in (library, os.path.join(library, "include", "quib"), os.path.join(library, "cli"))
    for name in os.listdir(folder)
    if name.endswith(".h")
) + ["quib/_programs.h"]


class build_for_the_compiler(build_ext):
    """The library's own build flags, in each compiler's spelling."""

    def build_extensions(self):
        if self.compiler.compiler_type == "msvc":
            flags, link = ["/std:c++20", "/O2", "/GR-", "/EHs-c-"], []
        else:
            # Python's defaults add -O2, -fwrapv and a stack protector, which
            # cost the decoder's inner loop about 10%. Code aligned as the
            # CMake build aligns it (src/lzss/CMakeLists.txt says why).
            flags = ["-std=c++20", "-O3", "-fno-wrapv", "-fno-stack-protector", "-fno-exceptions", "-fno-rtti",
                     "-fvisibility=hidden", "-falign-functions=64", "-falign-loops=32"]
            link = ["-pthread"]
        for extension in self.extensions:
            extension.extra_compile_args = flags + extension.extra_compile_args
            extension.extra_link_args = link + extension.extra_link_args
        super().build_extensions()


setup(
    version=full_version,
    description=summary,
    cmdclass={"build_ext": build_for_the_compiler},
    ext_modules=[
        Extension(
            "quib._quib",
            sources=sources,
            depends=headers,
            include_dirs=[os.path.join("lzss", "include"), os.path.join("lzss", "cli"), generated],
            # The module uses the quib_ names alone.
            define_macros=[("QUIB_NO_SHORT_NAMES", None)],
            # The programs' command line in UTF-16 (CommandLineToArgvW).
            libraries=["shell32"] if sys.platform == "win32" else [],
            # The stable ABI (Py_LIMITED_API in _quib.cpp): one wheel,
            # tagged abi3, for CPython 3.11 and every later one.
            py_limited_api=True,
            language="c++",
        )
    ],
    options={"bdist_wheel": {"py_limited_api": "cp311"}},
)
