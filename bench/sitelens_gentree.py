#!/usr/bin/env python3
"""sitelens_gentree.py -- writes a site shaped as a tree for the viewer's window benchmark.

Usage: sitelens_gentree.py HTDOCS [DOCUMENTS]

The home page links to sections of 100 pages each (dNNN/index.html), then to a site map (map.html)
that links to every page. A section's index links to its pages; a page links to no other page, only to an
image, a text file, an external URL, a mail address, and (one page in 25) a missing page. So the tree
the viewer builds from the home page ends: it holds every document once under its section (and once
more under the site map), and a search that matches nothing walks all of it. The last page holds the
only link labelled "the very last link".
"""
import os
import sys

htdocs = sys.argv[1]
documents = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
PER_DIR = 100
dirs = (documents + PER_DIR - 1) // PER_DIR


def page_path(i):
    return f"d{i // PER_DIR:03d}/p{i % PER_DIR:03d}.html"


def write(path, text):
    full = os.path.join(htdocs, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)


write("img/dot.gif", "GIF89a")
write("files/notes.txt", "Notes.\n")
links = 0
for i in range(documents):
    body = [f"<HTML><HEAD><TITLE>Page {i}</TITLE></HEAD><BODY>", f"<H1>Page {i}</H1>",
            '<P><IMG SRC="/img/dot.gif" ALT="dot"></P>',
            '<P>Read <A HREF="/files/notes.txt">the notes</A> first.</P>',
            f'<P>Elsewhere: <A HREF="http://www.example.invalid/p{i}.html">far page {i}</A>.</P>',
            f'<P>Write to <A HREF="mailto:web{i}@example.invalid">the author</A>.</P>']
    if i % 25 == 7:
        body.append(f'<P><A HREF="gone{i}.html">a page that is gone</A></P>')
    if i == documents - 1:
        body.append('<P><A HREF="/files/notes.txt">the very last link</A></P>')
    body.append("</BODY></HTML>\n")
    links += len(body) - 3
    write(page_path(i), "\n".join(body))

for d in range(dirs):
    pages = range(d * PER_DIR, min(documents, (d + 1) * PER_DIR))
    items = "\n".join(f'<LI><A HREF="p{i % PER_DIR:03d}.html">Page {i}</A>' for i in pages)
    write(f"d{d:03d}/index.html",
          f"<HTML><HEAD><TITLE>Section {d}</TITLE></HEAD><BODY><UL>\n{items}\n</UL></BODY></HTML>\n")
    links += len(pages)

items = "\n".join(f'<LI><A HREF="{page_path(i)}">Page {i}</A>' for i in range(documents))
write("map.html", f"<HTML><HEAD><TITLE>Site map</TITLE></HEAD><BODY><UL>\n{items}\n</UL></BODY></HTML>\n")
sections = "\n".join(f'<LI><A HREF="d{d:03d}/index.html">Section {d}</A>' for d in range(dirs))
write("index.html", "<HTML><HEAD><TITLE>Generated tree</TITLE></HEAD><BODY><UL>\n"
      f'{sections}\n</UL><P><A HREF="map.html">Site map</A></P></BODY></HTML>\n')
links += documents + dirs + 1
print(f"{documents + dirs + 2} documents, {links} links")
