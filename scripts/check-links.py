#!/usr/bin/env python3
"""Checks every relative link and image in the README and docs/: the file exists, and a
#fragment names a heading of the page it points to (GitHub's anchors). Exits 1 on the first
broken one, listing them all. Links to other sites are not followed.

    python3 scripts/check-links.py
"""
import os
import re
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
link = re.compile(r'!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(([^)\s]+)(?:\s+"[^"]*")?\)')


def anchors(path):
    """GitHub's heading anchors: lower case, punctuation dropped, blanks to dashes, repeats numbered."""
    seen, found, fenced = {}, set(), False
    with open(path, encoding='utf-8') as f:
        for line in f:
            if line.startswith('```'):
                fenced = not fenced
            m = None if fenced else re.match(r'^#{1,6}\s+(.*?)\s*#*\s*$', line)
            if not m:
                continue
            slug = re.sub(r'[^\w\- ]', '', m.group(1).strip().lower()).replace(' ', '-')
            n = seen.get(slug, 0)
            seen[slug] = n + 1
            found.add(slug if n == 0 else f'{slug}-{n}')
    return found


def pages():
    yield os.path.join(root, 'README.md')
    for folder, _, files in os.walk(os.path.join(root, 'docs')):
        for name in sorted(files):
            if name.endswith('.md'):
                yield os.path.join(folder, name)


broken = []
for page in pages():
    fenced = False
    with open(page, encoding='utf-8') as f:
        lines = f.readlines()
    for number, line in enumerate(lines, 1):
        if line.startswith('```'):
            fenced = not fenced
        if fenced or line.startswith('    '):
            continue
        for target in link.findall(re.sub(r'`[^`]*`', '', line)):
            if re.match(r'^[a-z][a-z0-9+.-]*:', target):
                continue  # another site, or mailto:
            path, _, fragment = target.partition('#')
            file = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            where = f'{os.path.relpath(page, root)}:{number}: {target}'
            if not os.path.exists(file):
                broken.append(f'{where}: no such file')
            elif fragment and (not file.endswith('.md') or fragment not in anchors(file)):
                broken.append(f'{where}: no heading "#{fragment}" there')

for b in broken:
    print(b, file=sys.stderr)
sys.exit(1 if broken else 0)
