#!/usr/bin/env python3
"""sitelens_gensite.py -- writes a generated site for the link-checking benchmark.

Usage: sitelens_gensite.py HTDOCS [DOCUMENTS] [LINKS_PER_DOCUMENT] [BROKEN]

DOCUMENTS pages (default 5000) in directories of 100, each with LINKS_PER_DOCUMENT links (default 10):
the next page (so every page is reachable), pages elsewhere in the site written relative, absolute
and with "../", an image, and a fragment. BROKEN links (default 200), spread over the pages, point to
pages that do not exist. Every directory has an index.html, so no listing is ever generated. The same
seed gives the same site.
"""
import os
import random
import sys

htdocs = sys.argv[1]
documents = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
per_doc = int(sys.argv[3]) if len(sys.argv) > 3 else 10
broken = int(sys.argv[4]) if len(sys.argv) > 4 else 200
rng = random.Random(20)

PER_DIR = 100
dirs = (documents + PER_DIR - 1) // PER_DIR


def page_path(i):
    d = i // PER_DIR
    n = i % PER_DIR
    return f"d{d:03d}/index.html" if n == 0 else f"d{d:03d}/p{n:03d}.html"


def link_to(source, target):
    """A link from page `source` to page `target`, written one of three ways."""
    sd, td = source // PER_DIR, target // PER_DIR
    name = os.path.basename(page_path(target))
    style = rng.random()
    if sd == td and style < 0.5:
        return name
    if style < 0.8:
        return "/" + page_path(target)
    return f"../d{td:03d}/{name}"


broken_sources = set(rng.sample(range(documents), min(broken, documents)))
os.makedirs(htdocs, exist_ok=True)
os.makedirs(os.path.join(htdocs, "img"), exist_ok=True)
with open(os.path.join(htdocs, "img", "dot.gif"), "wb") as f:
    f.write(b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00"
            b",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")

links_written = 0
for i in range(documents):
    path = os.path.join(htdocs, page_path(i))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    links = []
    if i + 1 < documents:
        links.append((link_to(i, i + 1), "next"))
    links.append(("/img/dot.gif", None))
    if i in broken_sources:
        links.append((f"/d{i // PER_DIR:03d}/missing{i}.html", "missing"))
    while len(links) < per_doc - 1:
        t = rng.randrange(documents)
        links.append((link_to(i, t), f"page {t}"))
    links.append(("#section", "below"))
    body = [f"<HTML><HEAD><TITLE>Page {i}</TITLE></HEAD><BODY>", f"<H1>Page {i}</H1>"]
    for href, text in links:
        if text is None:
            body.append(f'<P><IMG SRC="{href}" ALT="dot"></P>')
        else:
            body.append(f'<P>Some words about the next link, <A HREF="{href}">{text}</A>, and more words.</P>')
    body.append('<H2><A NAME="section">Section</A></H2><P>The end.</P></BODY></HTML>')
    with open(path, "w") as f:
        f.write("\n".join(body) + "\n")
    links_written += len(links)

with open(os.path.join(htdocs, "index.html"), "w") as f:
    f.write("<HTML><HEAD><TITLE>Generated site</TITLE></HEAD><BODY>\n")
    for d in range(dirs):
        f.write(f'<P><A HREF="d{d:03d}/">Directory {d}</A></P>\n')
    f.write("</BODY></HTML>\n")
links_written += dirs
print(f"{documents + 1} documents, {links_written} links, {len(broken_sources)} broken")
