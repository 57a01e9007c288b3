#!/usr/bin/env bash
# Regenerates the peer-written metafiles and the peers' own renders used by
# tests/imaging/platform/metafile_peer_test.cpp. Needs inkscape, libwmf-bin
# (wmf2gd) and pstoedit. Run from this directory.
set -euo pipefail
q() { "$@" >/dev/null 2>&1; }
# Inkscape: EMF and WMF of shapes.svg; the SVG itself rendered as the reference.
q inkscape shapes.svg --export-type=emf --export-filename=shapes-inkscape.emf
q inkscape shapes.svg --export-type=wmf --export-filename=shapes-inkscape.wmf
# The EMF's frame is 0..4299 x 0..3199 (0.01 mm): 162 x 121 pixels at 96 per inch.
q inkscape shapes.svg --export-type=png --export-area=0:0:162.48:120.91 --export-width=162 --export-height=121 \
  --export-background=white --export-background-opacity=1 --export-filename=shapes-inkscape-emf-ref.png
# The SVG at the WMF's natural size (bounds 1999 x 1499 at 1200 per inch: 160 x 120).
q inkscape shapes.svg --export-type=png --export-width=160 --export-height=120 \
  --export-background=white --export-background-opacity=1 --export-filename=shapes-inkscape-svg-ref.png
# libwmf's own render of the WMF at its natural size (160 x 120).
q wmf2gd --maxwidth=160 --maxheight=120 --maxsize -o shapes-inkscape-wmf-ref.png shapes-inkscape.wmf
# pstoedit: EMF of a PostScript drawing (-OO: frame and bounds agree); Inkscape's
# render of that EMF at its natural size (frame 4500 x 3343: 170 x 126 pixels).
q pstoedit -f "emf:-OO" shapes.ps shapes-pstoedit.emf
q inkscape shapes-pstoedit.emf --export-type=png --export-width=170 --export-height=126 \
  --export-background=white --export-background-opacity=1 --export-filename=shapes-pstoedit-ref.png
# pstoedit's EMF of PostScript text (ExtTextOutA records with their fonts);
# Inkscape's render of it at its natural size (frame 6250 x 2468: 236 x 93).
q pstoedit -f "emf:-OO" text.ps text-pstoedit.emf
q inkscape text-pstoedit.emf --export-type=png --export-width=236 --export-height=93 \
  --export-background=white --export-background-opacity=1 --export-filename=text-pstoedit-ref.png
ls -l
