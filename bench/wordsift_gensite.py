#!/usr/bin/env python3
"""wordsift_gensite.py -- writes a synthetic HTML site for the index builder's benchmark.

Usage: wordsift_gensite.py DIR [MEGABYTES]

Pages mix a small vocabulary of common words with a very large one of rare words, so that the index
sees about a million distinct words at the default size. Output is the same for every run (fixed seed).
"""
import os
import random
import sys


def main():
    out = sys.argv[1]
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    rng = random.Random(1996)
    letters = "abcdefghijklmnopqrstuvwxyz"

    def word(lo, hi):
        return "".join(rng.choice(letters) for _ in range(rng.randint(lo, hi)))

    common = [word(3, 8) for _ in range(5000)]
    rare = [word(5, 12) for _ in range(1_200_000)]
    target = megabytes * 1024 * 1024
    written = 0
    page = 0
    while written < target:
        directory = os.path.join(out, "d%03d" % (page // 100))
        os.makedirs(directory, exist_ok=True)
        parts = ["<html><head><title>Page %d %s %s</title></head>\n<body>\n<h1>%s</h1>\n"
                 % (page, rng.choice(common), rng.choice(common), rng.choice(common))]
        size = 0
        while size < 10000:
            line = " ".join(rng.choice(common) if rng.random() < 0.5 else rng.choice(rare)
                            for _ in range(12))
            tag = rng.choice(("p", "li", "td", "b"))
            parts.append("<%s>%s</%s>\n" % (tag, line.capitalize(), tag))
            size += len(line) + 12
        parts.append("</body></html>\n")
        text = "".join(parts)
        with open(os.path.join(directory, "page%05d.html" % page), "w") as f:
            f.write(text)
        written += len(text)
        page += 1


if __name__ == "__main__":
    main()
