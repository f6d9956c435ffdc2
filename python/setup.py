"""Builds the extension module quib._quib from the library's own sources
(../src/lzss), so the package needs no installed libquib. The version is
the project's, read from ../CMakeLists.txt, and the library's version
header is generated from it as CMake does."""
import os
import re
import sys

from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
library = os.path.join(root, "src", "lzss")

with open(os.path.join(root, "CMakeLists.txt")) as f:
    version = re.search(r"project\(quib VERSION (\d+)\.(\d+)\.(\d+)", f.read())
major, minor, patch = version.groups()
full_version = f"{major}.{minor}.{patch}"

generated = os.path.join(here, "build", "generated")
os.makedirs(os.path.join(generated, "quib"), exist_ok=True)
with open(os.path.join(library, "include", "quib", "version.h.in")) as f:
    header = f.read()
for name, value in (("PROJECT_VERSION_MAJOR", major), ("PROJECT_VERSION_MINOR", minor),
                    ("PROJECT_VERSION_PATCH", patch), ("PROJECT_VERSION", full_version)):
    header = header.replace(f"@{name}@", value)
with open(os.path.join(generated, "quib", "version.h"), "w") as f:
    f.write(header)

# The library's source list, shared with its CMake build.
with open(os.path.join(library, "sources.txt")) as f:
    names = [line.strip() for line in f if line.strip() and not line.startswith("#")]
names.append("threads_windows.cpp" if sys.platform == "win32" else "threads_posix.cpp")
sources = ["quib/_quib.cpp"] + [os.path.relpath(os.path.join(library, name), here) for name in names]

# Every header the sources include: a build tree reused after one of them
# changes must be rebuilt, not linked from stale objects.
headers = sorted(
    os.path.relpath(os.path.join(folder, name), here)
    for folder in (library, os.path.join(library, "include", "quib"))
    for name in os.listdir(folder)
    if name.endswith(".h")
)

setup(
    version=full_version,
    ext_modules=[
        Extension(
            "quib._quib",
            sources=sources,
            depends=headers,
            include_dirs=[os.path.join(library, "include"), generated],
            # The library's own build flags: Python's add -O2, -fwrapv and a
            # stack protector, which cost the decoder's inner loop about 10%.
            extra_compile_args=["-std=c++20", "-O3", "-fno-wrapv", "-fno-stack-protector", "-fno-exceptions", "-fno-rtti",
                                "-fvisibility=hidden"],
            extra_link_args=[] if sys.platform == "win32" else ["-pthread"],
            language="c++",
        )
    ],
)
