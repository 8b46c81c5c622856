#!/usr/bin/env bash
# Installs the build tree into a temporary prefix with `cmake --install`,
# checks the installed layout, builds examples/c/check.c and checker.c against it both
# through pkg-config (examples/c/Makefile) and through find_package
# (examples/c/CMakeLists.txt), and runs both programs against a local keyword
# service.
#
# usage: install_consumer.sh BUILD_DIR SOURCE_DIR C_COMPILER C_FLAGS LINK_FLAGS SERVICE
set -euo pipefail

build=$1 source=$2 cc=$3 cflags=$4 ldflags=$5 service=$6

work=$(mktemp -d "${TMPDIR:-/tmp}/vurn-install-XXXXXX")
service_pid=
cleanup() {
  if [[ -n $service_pid ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

prefix=$work/prefix
timeout 120 cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install"; }

# Layout: the library with its SONAME links, headers, pkg-config, CMake package.
pc=$(find "$prefix" -name vurn-keywords.pc)
[[ -n $pc ]] || fail "no vurn-keywords.pc installed"
libdir=$(dirname "$(dirname "$pc")")
real=$(find "$libdir" -maxdepth 1 -type f -name 'libvurn_keywords.so.*')
[[ -n $real ]] || fail "no libvurn_keywords.so.X.Y.Z in $libdir"
[[ -L $libdir/libvurn_keywords.so.0 ]] || fail "no SONAME link libvurn_keywords.so.0"
[[ -L $libdir/libvurn_keywords.so ]] || fail "no development link libvurn_keywords.so"
[[ $(readlink -f "$libdir/libvurn_keywords.so") == "$(readlink -f "$real")" ]] ||
  fail "libvurn_keywords.so does not lead to the library"
soname=$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname == libvurn_keywords.so.0 ]] || fail "SONAME is '$soname'"
for header in keywords_c.h keywords.h checker.h result.h export.h version.h; do
  [[ -f $prefix/include/vurn/$header ]] || fail "header vurn/$header missing"
done
for file in vurn_keywordsConfig.cmake vurn_keywordsConfigVersion.cmake vurn_keywordsTargets.cmake; do
  [[ -f $libdir/cmake/vurn_keywords/$file ]] || fail "$file missing"
done
for tool in vurn-keywords vurn-keywords-service; do
  [[ -x $prefix/bin/$tool ]] || fail "$tool not installed"
done
"$prefix/bin/vurn-keywords" --version >/dev/null || fail "installed vurn-keywords does not run"

# Manual pages: installed where man looks, with the version filled in, and
# naming every option the tool's --help names.
version=$("$prefix/bin/vurn-keywords" --version | sed 's/^vurn-keywords //')
for tool in vurn-keywords vurn-keywords-service; do
  page=$prefix/share/man/man1/$tool.1
  [[ -f $page ]] || fail "manual page $tool(1) missing"
  text=$(<"$page")
  [[ $text == *"\"vurn-keywords $version\""* ]] || fail "$tool(1) does not carry version $version"
  help=$("$prefix/bin/$tool" --help) || fail "$tool --help"
  for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u) \
    $(grep -oE -- '(^| )-[a-zA-Z]\b' <<<"$help" | tr -d ' ' | sort -u); do
    [[ $text == *"${option//-/\\-}"* ]] || fail "$tool(1) does not describe $option"
  done
  if command -v groff >/dev/null; then
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    [[ -z $warnings ]] || fail "groff warns about $tool(1): $warnings"
  fi
done

# pkg-config, through the example's Makefile (or its one command without make).
export PKG_CONFIG_PATH=$libdir/pkgconfig
[[ $(pkg-config --modversion vurn-keywords) == [0-9]*.[0-9]*.[0-9]* ]] || fail "pkg-config --modversion"
mkdir -p "$work/pc"
if command -v make >/dev/null; then
  timeout 120 make -s -C "$work/pc" -f "$source/examples/c/Makefile" \
    srcdir="$source/examples/c" CC="$cc" CFLAGS="$cflags -Wall -Wextra -Werror" \
    LDFLAGS="$ldflags -Wl,-rpath,$libdir" || fail "make with pkg-config"
else
  # shellcheck disable=SC2086,SC2046
  for example in check checker; do
    "$cc" $cflags -Wall -Wextra -Werror $(pkg-config --cflags vurn-keywords) \
      -o "$work/pc/$example" "$source/examples/c/$example.c" $ldflags \
      -Wl,-rpath,"$libdir" $(pkg-config --libs vurn-keywords) || fail "cc with pkg-config"
  done
fi

# find_package, through the example's CMakeLists.txt.
timeout 120 cmake -S "$source/examples/c" -B "$work/cm" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  >"$work/cm.log" 2>&1 || { cat "$work/cm.log"; fail "cmake configure with find_package"; }
found=$(sed -n 's/^vurn_keywords_DIR:PATH=//p' "$work/cm/CMakeCache.txt")
[[ $found == "$prefix"/* ]] || fail "find_package found '$found', not the test prefix"
timeout 120 cmake --build "$work/cm" >"$work/cm-build.log" 2>&1 ||
  { cat "$work/cm-build.log"; fail "cmake build with find_package"; }

# The static library, where it is built: through the CMake package's
# vurn_keywords_static target from the C-only example project (no C++
# enabled), and through vurn-keywords-static.pc.
programs=("$work/pc/check" "$work/cm/check")
if [[ -f $libdir/libvurn_keywords.a ]]; then
  [[ -f $libdir/cmake/vurn_keywords/vurn_keywordsStaticTargets.cmake ]] ||
    fail "libvurn_keywords.a installed without its CMake targets"
  timeout 120 cmake -S "$source/examples/c" -B "$work/cm-static" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DLINK_STATIC=ON \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    >"$work/cm-static.log" 2>&1 || { cat "$work/cm-static.log"; fail "cmake configure, static"; }
  timeout 120 cmake --build "$work/cm-static" >"$work/cm-static-build.log" 2>&1 ||
    { cat "$work/cm-static-build.log"; fail "cmake build, static"; }
  [[ -f $libdir/pkgconfig/vurn-keywords-static.pc ]] || fail "no vurn-keywords-static.pc installed"
  static_libs=$(pkg-config --libs vurn-keywords-static)
  [[ $static_libs == *"/libvurn_keywords.a"* && $static_libs != *-lvurn_keywords* ]] ||
    fail "pkg-config --libs vurn-keywords-static does not name the archive: $static_libs"
  mkdir -p "$work/pc-static"
  # shellcheck disable=SC2086,SC2046
  "$cc" $cflags -Wall -Wextra -Werror $(pkg-config --cflags vurn-keywords-static) \
    -o "$work/pc-static/check" "$source/examples/c/check.c" $ldflags $static_libs ||
    fail "cc with pkg-config vurn-keywords-static"
  for program in "$work/cm-static/check" "$work/pc-static/check"; do
    libraries=$(ldd "$program")
    [[ $libraries != *libvurn_keywords* ]] || fail "$program loads the shared library: $libraries"
    programs+=("$program")
  done
fi

for program in "$work/pc/check" "$work/cm/check"; do
  # Not a pipe into grep -q: with pipefail, ldd dying of SIGPIPE would fail it.
  libraries=$(ldd "$program")
  [[ $libraries == *"$libdir/libvurn_keywords.so.0"* ]] ||
    fail "$program does not load the installed library: $libraries"
done

# Run both against a local service. The output file exists before the
# service starts, so the wait below never reads a file not yet made.
: >"$work/service.out"
"$service" --dir "$source/examples/keyword-sets" --port 0 >"$work/service.out" 2>"$work/service.log" &
service_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's|^listening on http://127\.0\.0\.1:\([0-9]*\)/keywords$|\1|p' "$work/service.out")
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || fail "the keyword service did not start"

expect() {
  local want_status=$1 want_out=$2
  shift 2
  local out status=0
  out=$("$@" 2>"$work/stderr") || status=$?
  [[ $status == "$want_status" && $out == "$want_out" ]] ||
    fail "$* printed '$out' with status $status; expected '$want_out' with $want_status ($(cat "$work/stderr"))"
}

for program in "${programs[@]}"; do
  url=http://127.0.0.1:$port/keywords
  expect 0 '1 match: keyword 0 at bytes 0-10 "FREE MONEY"' env -u VURN_KEYWORDS_AUTH VURN_KEYWORDS_URL="$url" timeout 60 "$program" spam "FREE MONEY!!!"
  expect 1 "0 no match" env -u VURN_KEYWORDS_AUTH VURN_KEYWORDS_URL="$url" timeout 60 "$program" spam "lunch tomorrow?"
  expect 0 '1 match: keyword 0 at bytes 4-14 "fr33 m0n3y"' env -u VURN_KEYWORDS_AUTH VURN_KEYWORDS_URL="$url" timeout 60 "$program" spam "get fr33 m0n3y now" latest
  expect 2 "-1 set exactly one of VURN_KEYWORDS_URL and VURN_KEYWORDS_AUTH" \
    env -u VURN_KEYWORDS_AUTH -u VURN_KEYWORDS_URL timeout 60 "$program" spam "FREE MONEY"
  [[ $(cat "$work/stderr") == "check: neither VURN_KEYWORDS_URL nor VURN_KEYWORDS_AUTH is set; set exactly one" ]] ||
    fail "$program explained the error as '$(cat "$work/stderr")'"
done
# The checker example: its configuration from a file, its lines through its
# log sink (none on the streams of their own), nothing from the environment.
printf '# keyword service\nurl = http://127.0.0.1:%s/keywords\nidle_limit_ms = 5000\n' "$port" >"$work/checker.conf"
for program in "$work/pc/checker" "$work/cm/checker"; do
  expect 0 "1" env -u VURN_KEYWORDS_AUTH -u VURN_KEYWORDS_URL timeout 60 "$program" "$work/checker.conf" spam "FREE MONEY!!!"
  [[ $(cat "$work/stderr") == "log refresh: [vurn-keywords] Loading cache for 'spam_latest'" ]] ||
    fail "$program logged '$(cat "$work/stderr")'"
  expect 2 "-6" env -u VURN_KEYWORDS_AUTH -u VURN_KEYWORDS_URL timeout 60 "$program" "$work/checker.conf" spam $'\xff'
  [[ $(cat "$work/stderr") == *"log fault: [vurn-keywords] thread '<unnamed>' fault: Malformed UTF-8 string"*"checker: input is not valid UTF-8"* ]] ||
    fail "$program explained the error as '$(cat "$work/stderr")'"
done
echo "install consumer: OK"
