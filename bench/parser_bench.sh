#!/bin/bash
# parser_bench.sh -- parsing speed of the HTML parser, in megabytes of page text per second.
#
# Two page sets: the HTML documentation installed on the machine (real pages, when there is any) and a
# generated site of about MEGABYTES MB with the mix of markup real pages have (paragraphs, lists
# without end tags, tables, links, images, forms, comments, scripts and styles, character
# references). Each set is read into memory first, then parsed (tree built and freed) several rounds.
#
# Usage: bench/parser_bench.sh [MEGABYTES]   (default 50; the goal is at least 50 MB/s)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
megabytes=${1:-50}
work=$(mktemp -d /tmp/parser-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "== building portico-parse-bench (Release)"
cmake -S "$here" -B "$here/build-bench" -DCMAKE_BUILD_TYPE=Release -DPORTICO_TESTS=OFF >/dev/null
cmake --build "$here/build-bench" -j2 --target portico-parse-bench >/dev/null
bench="$here/build-bench/bin/portico-parse-bench"

echo "== generating about $megabytes MB of pages"
python3 - "$work/site" "$megabytes" <<'PY'
import os, random, sys
out, megabytes = sys.argv[1], int(sys.argv[2])
os.makedirs(out, exist_ok=True)
rnd = random.Random(7)
words = [''.join(rnd.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(2, 10))) for _ in range(5000)]
def text(n):
    return ' '.join(rnd.choice(words) for _ in range(n))
def para():
    parts = []
    for _ in range(rnd.randint(2, 6)):
        r = rnd.random()
        if r < 0.3:
            parts.append('<a href="/docs/%s.html">%s</a>' % (rnd.choice(words), text(2)))
        elif r < 0.45:
            parts.append('<b>%s</b> &amp; <i>%s</i>' % (text(2), text(1)))
        elif r < 0.55:
            parts.append('<img src="img/%s.gif" alt="%s" width=%d>' % (rnd.choice(words), text(1), rnd.randint(10, 500)))
        parts.append(text(rnd.randint(5, 25)))
    return ('<p>' if rnd.random() < 0.7 else '<P class=body>') + ' '.join(parts) + ('</p>\n' if rnd.random() < 0.5 else '\n')
def block():
    r = rnd.random()
    if r < 0.55:
        return para()
    if r < 0.7:
        return '<ul>\n' + ''.join('<li>%s\n' % text(rnd.randint(3, 12)) for _ in range(rnd.randint(2, 8))) + '</ul>\n'
    if r < 0.8:
        rows = ''.join('<tr>' + ''.join('<td>%s' % text(2) for _ in range(4)) + '\n' for _ in range(rnd.randint(2, 10)))
        return '<table border=1>\n<tr><th>A<th>B<th>C<th>D\n' + rows + '</table>\n'
    if r < 0.87:
        return '<dl>\n' + ''.join('<dt><strong>%s</strong>\n<dd>%s\n' % (text(2), text(10)) for _ in range(3)) + '</dl>\n'
    if r < 0.92:
        return '<!-- %s -- %s -->\n' % (text(5), text(3))
    if r < 0.96:
        return '<form action="/cgi-bin/%s" method=POST><input type=text name=q value="%s"><input type=submit value=Go></form>\n' % (rnd.choice(words), text(1))
    return '<script>\nvar x = "%s"; if (x.length < 3 && y > 2) { document.write("<p>" + x + "</p>"); }\n</script>\n' % text(4)
total, n = 0, 0
while total < megabytes * 1000000:
    body = ''.join(block() for _ in range(rnd.randint(200, 1200)))
    page = ('<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN">\n<html>\n<head>\n<title>%s</title>\n'
            '<style>body { margin: 0 } p > a { color: #00c }</style>\n</head>\n<body>\n<h1>%s</h1>\n%s'
            '<hr>\n<address><a href="mailto:webmaster@example.org">webmaster</a></address>\n</body>\n</html>\n'
            % (text(3), text(3), body))
    with open(os.path.join(out, 'page%04d.html' % n), 'w') as f:
        f.write(page)
    total += len(page)
    n += 1
PY

echo "== generated site"
"$bench" -r 5 "$work/site"
if [ -n "$(find /usr/share/doc -name '*.htm*' -print -quit 2>/dev/null)" ]; then
    echo "== HTML documentation under /usr/share/doc"
    "$bench" -r 20 /usr/share/doc
fi
