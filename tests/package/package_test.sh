#!/usr/bin/env bash
# The package tests' steps, run by ctest (tests/package.cmake):
#   package_test.sh install | cmake-consumer | pkgconfig-consumer | run BINARY | deb | deb-run
# Settings come from the environment: MOVRA_BUILD_DIR, MOVRA_SOURCE_DIR,
# MOVRA_WORK (scratch directory), MOVRA_VERSION, MOVRA_CONFIG, MOVRA_CXX,
# MOVRA_CXXFLAGS, MOVRA_GENERATOR, MOVRA_FIXTURE, MOVRA_KERNEL_CHECK and
# MOVRA_CLI_FILES (further files the install must hold, relative to the prefix).
set -euo pipefail

prefix=$MOVRA_WORK/prefix
deb_dir=$MOVRA_WORK/deb
deb_root=$deb_dir/root

fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

# The one directory that holds libmovraebpf.so under $1.
libdir_of() {
  local found
  found=$(find "$1" -name 'libmovraebpf.so*')
  [ "$(printf '%s\n' "$found" | wc -l)" -eq 1 ] || fail "expected one libmovraebpf.so* under $1, found: $found"
  [ "$(basename "$found")" = libmovraebpf.so ] || fail "library installed as $found"
  [ -f "$found" ] && [ ! -L "$found" ] || fail "$found is not a regular file"
  dirname "$found"
}

need_files() {
  local root=$1 f
  shift
  for f in "$@"; do
    [ -e "$root/$f" ] || fail "missing $f under $root"
  done
}

# Runs a host against the fixture for a second: it must exit 0, which it
# does only when records arrived, and report them.
run_host() {
  local host=$1 missing out
  if ! missing=$("$MOVRA_KERNEL_CHECK"); then
    [ "${MOVRAEBPF_REQUIRE_KERNEL:-}" = 1 ] && fail "MOVRAEBPF_REQUIRE_KERNEL=1 but missing: $missing"
    echo "missing kernel feature: $missing"
    exit 77
  fi
  out=$("$host" "$MOVRA_FIXTURE" on_getpgid 1 config_map) || fail "$host exited $?: $out"
  printf '%s\n' "$out"
  printf '%s\n' "$out" | grep -qx 'on enable prog:on_getpgid' || fail "no enable line"
  printf '%s\n' "$out" | grep -qx 'on stop work.' || fail "no stop line"
  printf '%s\n' "$out" | grep -Eqx 'received [1-9][0-9]* records, [0-9]+ lost' || fail "no records"
}

case $1 in
install)
  rm -rf "$prefix"
  cmake --install "$MOVRA_BUILD_DIR" --prefix "$prefix" --config "$MOVRA_CONFIG"
  libdir=$(libdir_of "$prefix")
  readelf -d "$libdir/libmovraebpf.so" | grep -q 'RUNPATH.*\[\$ORIGIN\]' || fail "library run path is not \$ORIGIN"
  rel=${libdir#"$prefix"/}
  need_files "$prefix" include/movraebpf.h share/doc/movraebpf/README.md share/doc/movraebpf/LICENSE \
    share/doc/movraebpf/examples/host.cpp bin/movraebpf-example "$rel/pkgconfig/movraebpf.pc" \
    "$rel/cmake/movraebpf/movraebpfConfig.cmake" "$rel/cmake/movraebpf/movraebpfConfigVersion.cmake" \
    $MOVRA_CLI_FILES
  grep -qx "prefix=$prefix" "$libdir/pkgconfig/movraebpf.pc" || fail "pkg-config prefix is not $prefix"
  if [ -n "$MOVRA_CLI_FILES" ]; then
    [ "$(env -u LD_LIBRARY_PATH "$prefix/bin/movraebpf" --version)" = "movraebpf $MOVRA_VERSION" ] ||
      fail "installed movraebpf --version"
  fi
  ;;

cmake-consumer)
  build=$MOVRA_WORK/cmake-consumer
  rm -rf "$build" "$build-v2"
  cfg=(-G "$MOVRA_GENERATOR" -DCMAKE_CXX_COMPILER="$MOVRA_CXX" -DCMAKE_PREFIX_PATH="$prefix"
       -DCMAKE_CXX_FLAGS="$MOVRA_CXXFLAGS" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  cmake -S "$MOVRA_SOURCE_DIR/tests/package" -B "$build" "${cfg[@]}" -DMOVRA_EXPECT_VERSION="$MOVRA_VERSION"
  cmake --build "$build"
  "$build/libbpf_through_package" | grep -Eqx 'libbpf [0-9]+\.[0-9]+' || fail "libbpf_through_package"
  # Same-major compatibility: the next major version is refused.
  next=$(( ${MOVRA_VERSION%%.*} + 1 )).0
  if out=$(cmake -S "$MOVRA_SOURCE_DIR/tests/package" -B "$build-v2" "${cfg[@]}" \
             -DMOVRA_WANT_VERSION="$next" 2>&1); then
    fail "find_package(movraebpf $next) succeeded"
  fi
  printf '%s\n' "$out" | grep -q 'version: '"$MOVRA_VERSION" || fail "unexpected refusal: $out"
  ;;

pkgconfig-consumer)
  build=$MOVRA_WORK/pkgconfig-consumer
  rm -rf "$build" && mkdir -p "$build"
  export PKG_CONFIG_PATH
  PKG_CONFIG_PATH=$(libdir_of "$prefix")/pkgconfig
  [ "$(pkg-config --modversion movraebpf)" = "$MOVRA_VERSION" ] || fail "pkg-config version"
  pkg-config --print-requires-private movraebpf | grep -qx libbpf || fail "Requires.private lacks libbpf"
  pkg-config --cflags movraebpf | grep -q -- "-I$prefix/include" || fail "cflags lack the prefix's include dir"
  # As a Makefile would; the run path keeps the host off LD_LIBRARY_PATH.
  # shellcheck disable=SC2046,SC2086
  "$MOVRA_CXX" -std=c++17 $MOVRA_CXXFLAGS -o "$build/host" "$MOVRA_SOURCE_DIR/examples/host.cpp" \
    $(pkg-config --cflags --libs movraebpf) -Wl,-rpath,"$(pkg-config --variable=libdir movraebpf)"
  ;;

run)
  run_host "$2"
  ;;

deb)
  rm -rf "$deb_dir"
  cpack -G DEB --config "$MOVRA_BUILD_DIR/CPackConfig.cmake" -B "$deb_dir"
  deb=$deb_dir/movraebpf_${MOVRA_VERSION}_amd64.deb
  [ -f "$deb" ] || fail "no $deb: $(ls "$deb_dir")"
  info=$(dpkg-deb -I "$deb")
  printf '%s\n' "$info"
  printf '%s\n' "$info" | grep -qx ' Package: movraebpf' || fail "package name"
  printf '%s\n' "$info" | grep -qx " Version: $MOVRA_VERSION" || fail "package version"
  printf '%s\n' "$info" | grep -Eq '^ Depends: (.*, )?libbpf1( |,|$)' || fail "Depends lacks libbpf1"
  printf '%s\n' "$info" | grep -q '^ Maintainer: .' || fail "no maintainer"
  contents=$(dpkg-deb -c "$deb")
  for f in usr/lib/x86_64-linux-gnu/libmovraebpf.so usr/include/movraebpf.h usr/bin/movraebpf-example \
           usr/lib/x86_64-linux-gnu/pkgconfig/movraebpf.pc \
           usr/lib/x86_64-linux-gnu/cmake/movraebpf/movraebpfConfig.cmake \
           $(for c in $MOVRA_CLI_FILES; do echo "usr/$c"; done); do
    printf '%s\n' "$contents" | grep -q " \./$f\$" || fail "package lacks $f"
  done
  dpkg-deb -x "$deb" "$deb_root"
  grep -qx 'prefix=/usr' "$deb_root/usr/lib/x86_64-linux-gnu/pkgconfig/movraebpf.pc" || fail "pkg-config prefix in the package"
  [ "$(libdir_of "$deb_root")" = "$deb_root/usr/lib/x86_64-linux-gnu" ]
  ;;

deb-run)
  # The unpacked host must find the unpacked library by its run path alone.
  host=$deb_root/usr/bin/movraebpf-example
  resolved=$(env -u LD_LIBRARY_PATH ldd "$host" | awk '$1 == "libmovraebpf.so" { print $3 }')
  [ "$resolved" = "$deb_root/usr/bin/../lib/x86_64-linux-gnu/libmovraebpf.so" ] ||
    fail "unpacked host loads libmovraebpf.so from '$resolved'"
  unset LD_LIBRARY_PATH
  if [ -n "$MOVRA_CLI_FILES" ]; then
    cli=$deb_root/usr/bin/movraebpf
    [ "$("$cli" --version)" = "movraebpf $MOVRA_VERSION" ] || fail "unpacked movraebpf --version"
  fi
  run_host "$host"
  ;;

*)
  fail "unknown step $1"
  ;;
esac
