#!/bin/sh
# Draws data/icons/hicolor/NxN/korvel.png with ImageMagick from the shapes of
# data/icons/korvel.svg (drawn at 4x, then scaled down). Run from the tree's top.
set -e
out=data/icons/hicolor
big=$(mktemp --suffix=.png)
trap 'rm -f "$big"' EXIT
convert -size 1024x1024 xc:none -draw "affine 4,0,0,4,0,0
  fill #2a6fb0 roundrectangle 16,16 239,239 40,40
  fill #ffffff rectangle 40,56 175,167
  fill #8fd0ff rectangle 50,66 165,157
  fill #3f9d4a polygon 50,158 96,104 128,136 146,118 166,138 166,158
  fill #ffd23f circle 140,88 152,88
  fill #ffffff polygon 104,186 136,186 136,176 156,194 136,212 136,202 104,202
  fill #ffffff rectangle 164,150 223,201
  fill #8fd0ff rectangle 170,156 217,195
  fill #3f9d4a polygon 170,196 188,174 202,188 208,182 218,192 218,196" "$big"
for n in 16 32 48 64 128 256; do
  mkdir -p "$out/${n}x$n"
  convert "$big" -filter Lanczos -resize "${n}x$n" -strip "PNG32:$out/${n}x$n/korvel.png"
done
