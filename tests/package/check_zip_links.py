#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Windows zip as its user gets it: a README of its own at the top,
with CRLF line ends, and LICENSE beside it; every relative link in every
Markdown file inside it, and every path its README names in backticks,
names a file inside it too.

    check_zip_links.py quib-VERSION-windows-x86_64.zip
"""
import posixpath
import re
import sys
import zipfile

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
        if not any(posixpath.basename(n) == "README.md" for n in documents):
            sys.exit("no README.md in the zip")
        top = posixpath.commonprefix(names).split("/")[0]
        readme = f"{top}/README.md"
        if readme not in files or f"{top}/LICENSE" not in files:
            sys.exit("the zip needs README.md and LICENSE at its top")
        text = z.read(readme).decode("utf-8")
        if "\n" in text.replace("\r\n", ""):
            sys.exit("README.md has line ends that are not CRLF")
        broken = []
        for name in CODE.findall(text):
            if not PATH_LIKE.search(name) or name.startswith(".") or name.startswith("%") or name.startswith("$"):
                continue  # an extension alone (`.kd`), a variable
            path = posixpath.normpath(f"{top}/" + name.replace("\\", "/"))
            if path not in files and path + "/" not in files:
                broken.append(f"README.md names {name}")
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
