#!/bin/sh
# Compares the shared library's exported symbols with the expected list:
# only the entry points may be visible.
set -eu
lib="$1"
expected="$2"
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWDBVR]$/ {print $3}' | c++filt | LC_ALL=C sort)
want=$(LC_ALL=C sort "$expected")
if [ "$actual" != "$want" ]; then
  echo "exported symbols differ from $expected:"
  printf 'got:\n%s\nwant:\n%s\n' "$actual" "$want"
  exit 1
fi
echo "exports match"
