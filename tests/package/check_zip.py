#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Windows zip as its user gets it: README.txt of its own at the top
(a name a double-click opens) and LICENSE beside it; every text document
in it with CRLF line ends, and the examples' data byte for byte as in the
tree; the drop target, a batch file that decodes every file dropped on it
beside itself and then waits; every relative link in every Markdown file
inside it, and every path its README names in backticks, names a file
inside it too.

    check_zip.py quib-VERSION-windows-x86_64.zip SOURCE_DIR
"""
import os
import posixpath
import re
import sys
import zipfile

# What Windows users read, and what cmd reads: CRLF throughout.
TEXTS = re.compile(r"(README\.txt|LICENSE|\.md|\.txt|\.cmd)$")
DROP_TARGET = "Unpack here.cmd"

LINK = re.compile(r"\]\(([^)\s]+)\)")
# A name in backticks that is a path: one word, with a folder in it or a
# file's extension (`quib.exe`, `docs\man\quib.txt`, `lib\`). Commands
# (with spaces) and options are not paths.
CODE = re.compile(r"`([^`\s]+)`")
PATH_LIKE = re.compile(r"[\\/]|\.(exe|dll|txt|md|c|h|a|kd|1|cmake|pc)$|^LICENSE$")


def main():
    with zipfile.ZipFile(sys.argv[1]) as z:
        names = z.namelist()
        # cpack puts everything under one top folder.
        files = set(names)
        documents = [n for n in names if n.endswith(".md")]
        top = posixpath.commonprefix(names).split("/")[0]
        readme = f"{top}/README.txt"
        if readme not in files or f"{top}/LICENSE" not in files:
            sys.exit("the zip needs README.txt and LICENSE at its top")
        for name in names:
            if TEXTS.search(name) and "/examples/" not in name:
                body = z.read(name)
                if b"\n" in body.replace(b"\r\n", b""):
                    sys.exit(f"{name} has line ends that are not CRLF")
        # The examples are data: exactly the tree's bytes.
        source = sys.argv[2]
        for example in ("sample.kd", "sample.txt", "decode_file.c"):
            with open(os.path.join(source, "examples", example), "rb") as f:
                if z.read(f"{top}/examples/{example}") != f.read():
                    sys.exit(f"examples/{example} is not the tree's")
        # The drop target decodes every file dropped on it, each beside
        # itself (complete or absent: quib-pack's -d -m), with the program
        # beside the script, then keeps the window open.
        drop = z.read(f"{top}/{DROP_TARGET}").decode("ascii").split("\r\n")
        commands = [line for line in drop if line and not line.lower().startswith(("rem", "@echo"))]
        if commands != ['"%~dp0quib-pack.exe" -d -m %*', "pause"]:
            sys.exit(f"{DROP_TARGET} runs {commands}")
        text = z.read(readme).decode("utf-8")
        if DROP_TARGET not in text:
            sys.exit("README.txt does not name the drop target")
        broken = []
        for name in CODE.findall(text):
            if not PATH_LIKE.search(name) or name.startswith(".") or name.startswith("%") or name.startswith("$"):
                continue  # an extension alone (`.kd`), a variable
            path = posixpath.normpath(f"{top}/" + name.replace("\\", "/"))
            if path not in files and path + "/" not in files:
                broken.append(f"README.txt names {name}")
        for document in documents:
            text = z.read(document).decode("utf-8")
            for target in LINK.findall(text):
                target = target.split("#", 1)[0]
                if not target or re.match(r"^[a-z]+:", target):
                    continue  # a link within the page, or to the web
                resolved = posixpath.normpath(posixpath.join(posixpath.dirname(document), target))
                if resolved not in files:
                    broken.append(f"{document}: {target}")
        if broken:
            sys.exit("links to nothing in the zip:\n  " + "\n  ".join(broken))
        print(f"zip: {len(documents)} documents, every link resolves")


if __name__ == "__main__":
    main()
