#!/bin/sh
# Installs the build into a scratch prefix and checks the layout a Linux
# desktop expects: programs, desktop entry, icons, man page.
#   sh tests/install/install_test.sh BUILD_DIR
set -u
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail=0
check() { if [ ! -s "$prefix/$1" ]; then echo "FAIL: $1 not installed"; fail=1; fi; }

cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
check bin/korvel
check share/man/man1/korvel.1
"$prefix/bin/korvel" --help >/dev/null || { echo "FAIL: installed korvel --help"; fail=1; }
if ! grep -q '^\.TH KORVEL 1' "$prefix/share/man/man1/korvel.1" ||
   ! grep -q 'korvel convert \[options\]' "$prefix/share/man/man1/korvel.1"; then
  echo "FAIL: the man page does not hold the usage"; fail=1
fi
if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$prefix/share/man/man1/korvel.1" 2>&1)
  [ -z "$warnings" ] || { echo "FAIL: groff warns: $warnings"; fail=1; }
fi

if grep -q '^KORVEL_GUI:BOOL=ON' "$build/CMakeCache.txt"; then
  check bin/korvel-gui
  desktop=share/applications/korvel.desktop
  check $desktop
  check share/icons/hicolor/scalable/apps/korvel.svg
  for n in 16 32 48 64 128 256; do check share/icons/hicolor/${n}x$n/apps/korvel.png; done
  # The first start's settings and the manual Help opens.
  check share/korvel/korvel-gui.ini
  check share/doc/korvel/README.md
  grep -q '^Size Mode=1$' "$prefix/share/korvel/korvel-gui.ini" || { echo "FAIL: the shipped settings lack the fit mode"; fail=1; }
  # Every readable extension has a known MIME type, and the common ones are listed.
  unknown=$("$build/korvel-desktop-entry" --check) || { echo "FAIL: readable extensions without a MIME type: $unknown"; fail=1; }
  for t in image/jpeg image/png image/tiff image/bmp; do
    grep -q "^MimeType=.*$t;" "$prefix/$desktop" || { echo "FAIL: $t missing from MimeType"; fail=1; }
  done
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/$desktop" || { echo "FAIL: desktop-file-validate"; fail=1; }
  else
    echo "SKIPPED: desktop-file-validate is not installed (apt-get install desktop-file-utils); the entry was not validated"
  fi
else
  echo "SKIPPED: built without the desktop program; only the command line was checked"
fi
[ $fail -eq 0 ] && echo "install layout OK"
exit $fail
