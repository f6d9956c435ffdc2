#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Windows zip as its user gets it: every relative link in every
Markdown file inside it names a file inside it too.

    check_zip_links.py quib-VERSION-windows-x86_64.zip
"""
import posixpath
import re
import sys
import zipfile

LINK = re.compile(r"\]\(([^)\s]+)\)")


def main():
    with zipfile.ZipFile(sys.argv[1]) as z:
        names = z.namelist()
        # cpack puts everything under one top folder.
        files = set(names)
        documents = [n for n in names if n.endswith(".md")]
        if not any(posixpath.basename(n) == "README.md" for n in documents):
            sys.exit("no README.md in the zip")
        broken = []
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
