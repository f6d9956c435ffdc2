# SPDX-License-Identifier: MIT
"""The package's build backend: setuptools' own, and a wheel made here
when the environment lacks the `wheel` package that setuptools needs for
one.

A fresh `python3 -m venv` of CPython 3.11 has pip and setuptools but no
`wheel`, and with no network pip cannot fetch it, so
`pip install --no-build-isolation ./python` would fail there. The wheel
format is a zip with a .dist-info folder: this builds the extension and
the package with setuptools, then writes that zip itself, tagged abi3 as
setup.py asks of bdist_wheel."""
import base64
import hashlib
import os
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

from setuptools import build_meta as _setuptools

get_requires_for_build_sdist = _setuptools.get_requires_for_build_sdist
build_sdist = _setuptools.build_sdist

# The stable ABI this package is built for (setup.py: py_limited_api).
ABI_TAG = "cp311-abi3"
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _has_wheel():
    try:
        import wheel  # noqa: F401
    except ImportError:
        return False
    return True


def get_requires_for_build_wheel(config_settings=None):
    return _setuptools.get_requires_for_build_wheel(config_settings) if _has_wheel() else []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    if _has_wheel():
        return _setuptools.build_wheel(wheel_directory, config_settings, metadata_directory)
    return _build_wheel_here(wheel_directory)


def _run_setup(*args):
    subprocess.run([sys.executable, "setup.py", "-q", *args], cwd=HERE, check=True, stdout=sys.stderr)


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _build_wheel_here(wheel_directory):
    with tempfile.TemporaryDirectory() as scratch:
        lib = os.path.join(scratch, "lib")
        _run_setup("build", "--build-lib", lib, "--build-temp", os.path.join(scratch, "temp"))
        _run_setup("egg_info", "--egg-base", scratch)
        (egg_info,) = [n for n in os.listdir(scratch) if n.endswith(".egg-info")]
        with open(os.path.join(scratch, egg_info, "PKG-INFO"), "rb") as f:
            metadata = f.read()
        fields = dict(line.split(": ", 1) for line in metadata.decode().splitlines() if ": " in line)
        name, version = fields["Name"], fields["Version"]
        platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
        tag = f"{ABI_TAG}-{platform}"
        dist_info = f"{name}-{version}.dist-info"
        wheel_name = f"{name}-{version}-{tag}.whl"
        files = []
        for folder, _, names in os.walk(lib):
            for file_name in sorted(names):
                path = os.path.join(folder, file_name)
                with open(path, "rb") as f:
                    files.append((os.path.relpath(path, lib).replace(os.sep, "/"), f.read()))
        license_path = os.path.join(HERE, "LICENSE")
        if os.path.exists(license_path):
            with open(license_path, "rb") as f:
                files.append((f"{dist_info}/LICENSE", f.read()))
        files.append((f"{dist_info}/METADATA", metadata))
        wheel_text = f"Wheel-Version: 1.0\nGenerator: quib_build\nRoot-Is-Purelib: false\nTag: {tag}\n"
        files.append((f"{dist_info}/WHEEL", wheel_text.encode()))
        record = "\n".join([_record_line(n, d) for n, d in files] + [f"{dist_info}/RECORD,,"]) + "\n"
        files.append((f"{dist_info}/RECORD", record.encode()))
        with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
            for file_name, data in files:
                wheel.writestr(file_name, data)
    return wheel_name
