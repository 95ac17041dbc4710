#!/usr/bin/env bash
# The package tests' steps, run by ctest (tests/package.cmake):
#   package_test.sh install | cmake-consumer | pkgconfig-consumer | run BINARY
#                 | subdir-consumer | bpf-consumer | bpf-consumer-run | bpf-errors
#                 | deb | lintian | deb-dev-host | deb-shlibdeps | deb-run | deb-cli
# Settings come from the environment: MOVRA_BUILD_DIR, MOVRA_SOURCE_DIR,
# MOVRA_WORK (scratch directory), MOVRA_VERSION, MOVRA_DEB_VERSION,
# MOVRA_SOVERSION, MOVRA_LIBDIR (the library directory, relative to the
# prefix), MOVRA_CONFIG, MOVRA_HARDENED and MOVRA_FORTIFIED (1 when the build
# has the hardening flags, and fortify among them), MOVRA_CXX,
# MOVRA_CXXFLAGS, MOVRA_GENERATOR, MOVRA_FIXTURE, MOVRA_KERNEL_CHECK and
# MOVRA_CLI_FILES (files the command-line host adds, relative to the
# prefix; empty without it).
set -euo pipefail

prefix=$MOVRA_WORK/prefix
deb_dir=$MOVRA_WORK/deb
lib=libmovraebpf.so
soname=$lib.$MOVRA_SOVERSION
real=$lib.$MOVRA_VERSION

fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

# The library under libdir $1: the real file, its SONAME link and the
# unversioned link that hosts dlopen(), and nothing else of that name.
check_library() {
  local dir=$1 found
  found=$(cd "$dir" && ls -d $lib*)
  [ "$found" = "$(printf '%s\n' $lib $soname $real)" ] || fail "library files in $dir: $found"
  [ -f "$dir/$real" ] && [ ! -L "$dir/$real" ] || fail "$dir/$real is not a regular file"
  [ "$(readlink "$dir/$soname")" = "$real" ] || fail "$soname points to $(readlink "$dir/$soname")"
  [ "$(readlink "$dir/$lib")" = "$soname" ] || fail "$lib points to $(readlink "$dir/$lib")"
  readelf -d "$dir/$real" | grep -q "(SONAME) .*\[$soname\]" || fail "SONAME of $real is not $soname"
}

need_files() {
  local root=$1 f
  shift
  for f in "$@"; do
    [ -e "$root/$f" ] || fail "missing $f under $root"
  done
}

# Succeeds when this process can run BPF probes; otherwise skips the step,
# or fails it under MOVRAEBPF_REQUIRE_KERNEL=1.
need_kernel() {
  local missing
  if ! missing=$("$MOVRA_KERNEL_CHECK"); then
    [ "${MOVRAEBPF_REQUIRE_KERNEL:-}" = 1 ] && fail "MOVRAEBPF_REQUIRE_KERNEL=1 but missing: $missing"
    echo "missing kernel feature: $missing"
    exit 77
  fi
}

# Runs a host against the fixture for a second: it must exit 0, which it
# does only when records arrived, and report them.
run_host() {
  local host=$1 out
  need_kernel
  out=$("$host" "$MOVRA_FIXTURE" on_getpgid 1 config_map) || fail "$host exited $?: $out"
  printf '%s\n' "$out"
  printf '%s\n' "$out" | grep -qx 'on enable prog:on_getpgid' || fail "no enable line"
  printf '%s\n' "$out" | grep -qx 'on stop work.' || fail "no stop line"
  printf '%s\n' "$out" | grep -Eqx 'received [1-9][0-9]* records, [0-9]+ lost' || fail "no records"
}

# Where binary $1 loads libmovraebpf.so.1 from.
resolved_library() {
  ldd "$1" | awk -v so="$soname" '$1 == so { print $3 }'
}

# The CMake consumer (tests/package) built against the prefix $1 into $2,
# with the example source $3.
build_cmake_consumer() {
  cmake -S "$MOVRA_SOURCE_DIR/tests/package" -B "$2" -G "$MOVRA_GENERATOR" \
    -DCMAKE_CXX_COMPILER="$MOVRA_CXX" -DCMAKE_PREFIX_PATH="$1" \
    -DCMAKE_CXX_FLAGS="$MOVRA_CXXFLAGS" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMOVRA_EXAMPLE_SOURCE="$3" "${@:4}"
  cmake --build "$2"
}

# Unpacks the named packages into a fresh root $1, as dpkg would install them.
unpack() {
  local root=$1 name
  shift
  rm -rf "$root"
  for name in "$@"; do
    dpkg-deb -x "$deb_dir/${name}_${MOVRA_DEB_VERSION}_amd64.deb" "$root"
  done
}

field() { dpkg-deb -f "$deb" "$1"; }  # of the package $deb

packages=(libmovraebpf1 libmovraebpf-dev)
[ -n "$MOVRA_CLI_FILES" ] && packages+=(movraebpf)

# Configures the consumer project in $1 into $2 with the generator $3 and
# the further cmake arguments after it.
configure_consumer() {
  cmake -S "$1" -B "$2" -G "$3" \
    -DCMAKE_CXX_COMPILER="$MOVRA_CXX" -DCMAKE_CXX_FLAGS="$MOVRA_CXXFLAGS" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "${@:4}"
}

# The other of the two generators: header tracking must hold under both.
other_generator() {
  if [ "$MOVRA_GENERATOR" = Ninja ]; then echo "Unix Makefiles"; else echo Ninja; fi
}

# Modification time of file $1, to the nanosecond.
mtime() { stat -c %.9Y "$1"; }

# The BPF consumer in build tree $1, built from source copy $2: a no-op
# build leaves its objects alone, and touching the header they include
# rebuilds both.
check_header_tracking() {
  local build=$1 src=$2 out core plain before_core before_plain
  { read -r core; read -r plain; } <"$build/objects.txt"
  out=$(cmake --build "$build")
  if grep -q 'BPF ' <<<"$out"; then fail "a no-op build in $build compiled BPF objects: $out"; fi
  before_core=$(mtime "$core") before_plain=$(mtime "$plain")
  sleep 1
  touch "$src/include/consumer_event.h"
  out=$(cmake --build "$build")
  grep -q 'BPF core_probe' <<<"$out" || fail "touching the header did not rebuild core_probe in $build: $out"
  grep -q 'BPF plain_probe' <<<"$out" || fail "touching the header did not rebuild plain_probe in $build: $out"
  [ "$(mtime "$core")" != "$before_core" ] && [ "$(mtime "$plain")" != "$before_plain" ] ||
    fail "objects in $build not rewritten"
}

# Configuring the BPF consumer with the cmake arguments after $1 fails, and
# says $1.
configure_fails_with() {
  local want=$1 dir out
  shift
  dir=$(mktemp -d "$MOVRA_WORK/bpf-errors/cfg.XXXXXX")
  if out=$(configure_consumer "$MOVRA_SOURCE_DIR/tests/package/bpf_consumer" "$dir" "$MOVRA_GENERATOR" \
             -DCMAKE_PREFIX_PATH="$prefix" "$@" 2>&1); then
    fail "configuring with $* succeeded"
  fi
  # CMake wraps messages; compare with the white space folded.
  out=$(tr -s ' \n' '  ' <<<"$out")
  grep -qF -- "$want" <<<"$out" || fail "configuring with $* did not say '$want': $out"
  echo "refused as expected: $*"
}

case $1 in
install)
  rm -rf "$prefix"
  cmake --install "$MOVRA_BUILD_DIR" --prefix "$prefix" --config "$MOVRA_CONFIG"
  check_library "$prefix/$MOVRA_LIBDIR"
  readelf -d "$prefix/$MOVRA_LIBDIR/$real" | grep -q 'RUNPATH.*\[\$ORIGIN\]' || fail "library run path is not \$ORIGIN"
  need_files "$prefix" include/movraebpf.h include/movraebpf.bpf.h share/doc/libmovraebpf-dev/README.md \
    share/doc/libmovraebpf-dev/docs/library.md share/doc/libmovraebpf-dev/docs/bpf-objects.md \
    share/doc/libmovraebpf-dev/examples/host.cpp share/doc/libmovraebpf-dev/examples/agent/agent.cpp \
    share/doc/libmovraebpf-dev/examples/agent/plain_libbpf.c include/movraebpf/probes.h \
    "$MOVRA_LIBDIR/pkgconfig/movraebpf.pc" \
    "$MOVRA_LIBDIR/cmake/movraebpf/movraebpfConfig.cmake" \
    "$MOVRA_LIBDIR/cmake/movraebpf/movraebpfConfigVersion.cmake" $MOVRA_CLI_FILES
  [ ! -e "$prefix/bin/movraebpf-example" ] || fail "the example host is installed"
  # The Probes face's header stands alone as C++17 under both compilers and
  # brings in no libbpf header.
  for cxx in g++-12 clang++-14; do
    command -v "$cxx" >/dev/null || continue
    shown=$("$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -H -I"$prefix/include" -x c++ \
              "$prefix/include/movraebpf/probes.h" 2>&1) || fail "$cxx cannot compile movraebpf/probes.h: $shown"
    ! grep -q 'bpf/' <<<"$shown" || fail "movraebpf/probes.h includes libbpf under $cxx: $(grep 'bpf/' <<<"$shown")"
  done
  grep -qx "prefix=$prefix" "$prefix/$MOVRA_LIBDIR/pkgconfig/movraebpf.pc" || fail "pkg-config prefix is not $prefix"
  if [ -n "$MOVRA_CLI_FILES" ]; then
    [ "$(env -u LD_LIBRARY_PATH "$prefix/bin/movraebpf" --version)" = "movraebpf $MOVRA_VERSION" ] ||
      fail "installed movraebpf --version"
  fi
  ;;

cmake-consumer)
  build=$MOVRA_WORK/cmake-consumer
  rm -rf "$build" "$build-v2"
  build_cmake_consumer "$prefix" "$build" "$MOVRA_SOURCE_DIR/examples/host.cpp" \
    -DMOVRA_EXPECT_VERSION="$MOVRA_VERSION"
  "$build/libbpf_through_package" | grep -Eqx 'libbpf [0-9]+\.[0-9]+' || fail "libbpf_through_package"
  # A host links the SONAME, not the file or the unversioned link.
  readelf -d "$build/host" | grep -q "(NEEDED) .*\[$soname\]" || fail "host does not need $soname"
  # Loaded by name, the unversioned link leads to the installed file.
  loaded=$(LD_LIBRARY_PATH=$prefix/$MOVRA_LIBDIR "$build/dlopen_by_name") || fail "dlopen by name: $loaded"
  [ "$(realpath "$loaded")" = "$prefix/$MOVRA_LIBDIR/$real" ] || fail "dlopen by name loaded $loaded"
  # Same-major compatibility: the next major version is refused.
  next=$(( ${MOVRA_VERSION%%.*} + 1 )).0
  if out=$(build_cmake_consumer "$prefix" "$build-v2" "$MOVRA_SOURCE_DIR/examples/host.cpp" \
             -DMOVRA_WANT_VERSION="$next" 2>&1); then
    fail "find_package(movraebpf $next) succeeded"
  fi
  printf '%s\n' "$out" | grep -q 'version: '"$MOVRA_VERSION" || fail "unexpected refusal: $out"
  ;;

pkgconfig-consumer)
  build=$MOVRA_WORK/pkgconfig-consumer
  rm -rf "$build" && mkdir -p "$build"
  export PKG_CONFIG_PATH=$prefix/$MOVRA_LIBDIR/pkgconfig
  [ "$(pkg-config --modversion movraebpf)" = "$MOVRA_VERSION" ] || fail "pkg-config version"
  # The header includes <bpf/libbpf.h>, so libbpf is a public requirement.
  pkg-config --print-requires movraebpf | grep -qx "libbpf >= 1.0" || fail "Requires lacks libbpf"
  [ -z "$(pkg-config --print-requires-private movraebpf)" ] || fail "Requires.private is not empty"
  pkg-config --cflags movraebpf | grep -q -- "-I$prefix/include" || fail "cflags lack the prefix's include dir"
  # As a Makefile would; the run path keeps the host off LD_LIBRARY_PATH.
  # shellcheck disable=SC2046,SC2086
  "$MOVRA_CXX" -std=c++17 $MOVRA_CXXFLAGS -o "$build/host" "$MOVRA_SOURCE_DIR/examples/host.cpp" \
    $(pkg-config --cflags --libs movraebpf) -Wl,-rpath,"$(pkg-config --variable=libdir movraebpf)"
  ;;

run)
  run_host "$2"
  ;;

agent-run)
  # The two agents of examples/agent against the fixture: the same two
  # lines each, and nothing else on stdout, the library's included.
  need_kernel
  libc=$(ldd "$MOVRA_WORK/cmake-consumer/agent" | awk '$1 == "libc.so.6" { print $3 }')
  for run in "agent c:getpgid" "plain_agent $libc:getpgid"; do
    set -- $run
    out=$("$MOVRA_WORK/cmake-consumer/$1" "$MOVRA_FIXTURE" on_getpgid on_uprobe "$2" config_map) ||
      fail "$1 exited $?: $out"
    printf '%s\n' "$out"
    pid_line=$(sed -n 1p <<<"$out")
    [[ $pid_line =~ ^config_map\[0\]\ =\ [1-9][0-9]*$ ]] || fail "$1: first line '$pid_line'"
    [[ $(sed -n 2p <<<"$out") =~ ^received\ [1-9][0-9]*\ records,\ [0-9]+\ lost$ ]] || fail "$1: no records"
    [ "$(wc -l <<<"$out")" = 2 ] || fail "$1 printed more than its two lines"
  done
  ;;

subdir-consumer)
  # The library built from source inside a host project.
  build=$MOVRA_WORK/subdir-consumer
  rm -rf "$build" "$build-prefix"
  configure_consumer "$MOVRA_SOURCE_DIR/tests/package/subdir" "$build" "$MOVRA_GENERATOR" \
    -DMOVRA_SOURCE_DIR="$MOVRA_SOURCE_DIR"
  # The library's whole source: in parallel, or it holds up the suite.
  cmake --build "$build" --parallel "$(nproc)"
  # Target names only: object-file targets carry the source's path, which
  # may hold any of these words.
  extras=$(cmake --build "$build" --target help | sed -e 's|^\.\.\. ||' -e 's|:.*||' -e 's|.*/||' |
           grep -E '_test\b|bench|movra_|movraebpf_(cli|example|agent|demo)|bpf_fixture|fuzz|package' |
           grep -vxE 'movra_resolver|libmovra_resolver\.a' || true)
  [ -z "$extras" ] || fail "the consumer's build has the library's extras: $extras"
  # Its install holds the host's own file and nothing of the library's.
  cmake --install "$build" --prefix "$build-prefix"
  installed=$(cd "$build-prefix" && find . ! -type d)
  [ "$installed" = ./bin/host ] || fail "the consumer's install holds: $installed"
  ;;

bpf-consumer)
  # BPF objects built with the installed function, from a copy of the
  # project whose header the step touches.
  src=$MOVRA_WORK/bpf-consumer-src
  build=$MOVRA_WORK/bpf-consumer
  rm -rf "$src" "$build" "$build-other"
  cp -r "$MOVRA_SOURCE_DIR/tests/package/bpf_consumer" "$src"
  for dir in "$build" "$build-other"; do
    gen=$MOVRA_GENERATOR
    [ "$dir" = "$build" ] || gen=$(other_generator)
    configure_consumer "$src" "$dir" "$gen" -DCMAKE_PREFIX_PATH="$prefix"
    out=$(cmake --build "$dir" 2>&1) || fail "building $dir failed: $out"
    echo "$out"
    # The kernel's types are the system's: a warning in them is nobody's to mend.
    if grep -q 'vmlinux\.h:[0-9]*:[0-9]*: warning' <<<"$out"; then
      fail "building $dir warned in vmlinux.h"
    fi
    vmlinux=$dir/movraebpf-vmlinux/kernel/vmlinux.h
    [ -s "$vmlinux" ] || fail "no vmlinux.h in $dir"
    # One per build tree, for every VMLINUX object, and kept when the tree
    # is configured again.
    before=$(mtime "$vmlinux")
    cmake "$dir" >/dev/null
    [ "$(mtime "$vmlinux")" = "$before" ] || fail "configuring $dir again wrote vmlinux.h again"
    [ "$(find "$dir" -name vmlinux.h | wc -l)" = 1 ] || fail "more than one vmlinux.h in $dir"
    { read -r core; read -r plain; } <"$dir/objects.txt"
    [ "$plain" = "$dir/objects/plain.bpf.o" ] || fail "plain object at $plain"
    for obj in "$core" "$plain"; do
      grep -q 'Machine: *Linux BPF' <<<"$(readelf -h "$obj")" || fail "$obj is not a BPF object"
    done
    # Not through a pipe: grep -q leaves early, and readelf's next write
    # then fails the pipeline.
    grep -q '\.BTF\.ext' <<<"$(readelf -S "$core")" || fail "$core has no CO-RE relocations (.BTF.ext)"
    check_header_tracking "$dir" "$src"
    rm -rf "$dir-prefix"
    cmake --install "$dir" --prefix "$dir-prefix" >/dev/null
    for obj in "$core" "$plain"; do
      cmp -s "$obj" "$dir-prefix/lib/bpf_consumer/${obj##*/}" || fail "${obj##*/} not installed from $dir"
    done
  done
  # The example object is the one docs/bpf-objects.md shows.
  awk '/^An object that reads a kernel field through CO-RE/ { f = 1; next }
       f && /^```c$/ { g = 1; next } g && /^```$/ { exit } g' "$MOVRA_SOURCE_DIR/docs/bpf-objects.md" |
    cmp -s - "$src/example.bpf.c" || fail "docs/bpf-objects.md's example object differs from tests/package/bpf_consumer/example.bpf.c"
  ;;

bpf-consumer-run)
  need_kernel
  out=$("$MOVRA_WORK/bpf-consumer/core_host") || fail "core_host exited $?: $out"
  printf '%s\n' "$out"
  printf '%s\n' "$out" | grep -Eq 'from this process: [1-9][0-9]*, wrong parent: 0$' || fail "no CO-RE records"
  # The documented example through the installed command, decoded by its
  # record type: the caller's own pid, and the command's as its parent.
  if [ -n "$MOVRA_CLI_FILES" ]; then
    { read -r _; read -r _; read -r example; } <"$MOVRA_WORK/bpf-consumer/objects.txt"
    out=$(env -u LD_LIBRARY_PATH "$prefix/bin/movraebpf" run "$example" --prog on_getpgid --record event \
            -c "$MOVRA_WORK/bpf-consumer/getpgid_caller") || fail "movraebpf run exited $?: $out"
    printf '%s\n' "$out"
    read -r pid ppid < <(sed -n 's/^caller pid=\([0-9]*\) ppid=\([0-9]*\)$/\1 \2/p' <<<"$out") || true
    [ -n "$pid" ] || fail "the caller did not run"
    [ "$(grep -Ec "^cpu=[0-9]+ size=12: tgid=$pid parent_tgid=$ppid\$" <<<"$out")" = 3 ] ||
      fail "not three decoded records of pid $pid, parent $ppid"
  fi
  ;;

bpf-errors)
  # Configure-time errors name what is missing.
  rm -rf "$MOVRA_WORK/bpf-errors" && mkdir -p "$MOVRA_WORK/bpf-errors"
  missing=$MOVRA_WORK/bpf-errors/missing
  configure_fails_with "install the Debian package clang" -DMOVRAEBPF_CLANG="$missing/clang"
  old=$MOVRA_WORK/bpf-errors/clang-9
  printf '%s\n' '#!/bin/sh' 'case "$*" in *--version*) echo "clang version 9.0.1";;' \
    "*) echo \"error: unknown target triple 'bpf'\" >&2; exit 1;; esac" >"$old"
  chmod +x "$old"
  configure_fails_with "needs clang 10 or newer: install the Debian package clang" -DMOVRAEBPF_CLANG="$old"
  # A clang that writes BTF but has no CO-RE builtins: this one, with them hidden.
  no_core=$MOVRA_WORK/bpf-errors/clang-no-core
  printf '%s\n' '#!/bin/sh' \
    "exec $(command -v clang) -Wno-builtin-macro-redefined '-D__has_builtin(x)=0' \"\$@\"" >"$no_core"
  chmod +x "$no_core"
  configure_fails_with "needs clang 10 or newer: install the Debian package clang" -DMOVRAEBPF_CLANG="$no_core"
  configure_fails_with "install the Debian package bpftool" -DMOVRAEBPF_BPFTOOL="$missing/bpftool"
  configure_fails_with "CONFIG_DEBUG_INFO_BTF=y" -DMOVRAEBPF_KERNEL_BTF="$missing/vmlinux"
  configure_fails_with "MOVRAEBPF_VMLINUX_H=$missing/vmlinux.h is not a file" \
    -DMOVRAEBPF_VMLINUX_H="$missing/vmlinux.h"
  # A vmlinux.h of one's own needs neither bpftool nor kernel BTF.
  own=$MOVRA_WORK/bpf-errors/own-vmlinux.h
  cp "$MOVRA_WORK/bpf-consumer/movraebpf-vmlinux/kernel/vmlinux.h" "$own"
  dir=$MOVRA_WORK/bpf-errors/own
  configure_consumer "$MOVRA_SOURCE_DIR/tests/package/bpf_consumer" "$dir" "$MOVRA_GENERATOR" \
    -DCMAKE_PREFIX_PATH="$prefix" \
    -DMOVRAEBPF_VMLINUX_H="$own" -DMOVRAEBPF_BPFTOOL="$missing/bpftool" -DMOVRAEBPF_KERNEL_BTF="$missing/vmlinux"
  cmake --build "$dir" --target core_probe
  [ ! -e "$dir/movraebpf-vmlinux/kernel" ] || fail "vmlinux.h written from the kernel despite MOVRAEBPF_VMLINUX_H"
  cmp -s "$own" "$dir/movraebpf-vmlinux/own/vmlinux.h" || fail "MOVRAEBPF_VMLINUX_H not the vmlinux.h used"
  ;;

deb)
  rm -rf "$deb_dir"
  cpack -G DEB --config "$MOVRA_BUILD_DIR/CPackConfig.cmake" -B "$deb_dir"
  built=$(cd "$deb_dir" && ls -- *.deb)
  want=$(for p in "${packages[@]}"; do echo "${p}_${MOVRA_DEB_VERSION}_amd64.deb"; done | sort)
  [ "$built" = "$want" ] || fail "built $built, not $want"
  owned=$MOVRA_WORK/owned
  : >"$owned"
  for p in "${packages[@]}"; do
    deb=$deb_dir/${p}_${MOVRA_DEB_VERSION}_amd64.deb
    dpkg-deb -I "$deb"
    [ "$(field Package)" = "$p" ] || fail "$p: package name"
    [ "$(field Version)" = "$MOVRA_DEB_VERSION" ] || fail "$p: version"
    [ "$(field Source)" = movraebpf ] || fail "$p: source"
    [ -n "$(field Maintainer)" ] || fail "$p: no maintainer"
    # A synopsis and a paragraph at least.
    [ "$(field Description | wc -l)" -ge 3 ] || fail "$p: one-line description"
    # No maintainer scripts: the loader cache is dpkg's ldconfig trigger.
    scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E '(pre|post)(inst|rm)$' || true)
    [ -z "$scripts" ] || fail "$p has maintainer scripts: $scripts"
    root=$deb_dir/root-$p
    unpack "$root" "$p"
    need_files "$root" "usr/share/doc/$p/copyright" "usr/share/doc/$p/changelog.Debian.gz"
    head -1 "$root/usr/share/doc/$p/copyright" |
      grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
      fail "$p: copyright is not machine-readable"
    zcat "$root/usr/share/doc/$p/changelog.Debian.gz" | head -1 |
      grep -q "^movraebpf ($MOVRA_DEB_VERSION) " || fail "$p: changelog does not start at $MOVRA_DEB_VERSION"
    # Every ELF binary stripped, every executable PIE, all with full RELRO.
    while IFS= read -r -d '' f; do
      info=$(file -b "$f")
      case $info in
        ELF*eBPF*) continue ;;
        ELF*) ;;
        *) continue ;;
      esac
      [[ $info == *", stripped"* ]] || fail "$p: ${f#"$root"} is not stripped: $info"
      [[ $info == *"pie executable"* || $info == *"shared object"* ]] || fail "$p: ${f#"$root"} is not PIE: $info"
      [ "$MOVRA_HARDENED" = 1 ] || continue
      elf=$(readelf -lWd --dyn-syms "$f")
      grep -q GNU_RELRO <<<"$elf" || fail "$p: ${f#"$root"} has no RELRO"
      grep -Eq 'FLAGS.*BIND_NOW|FLAGS_1.*NOW' <<<"$elf" || fail "$p: ${f#"$root"} not bound now"
      grep -q '__stack_chk_fail' <<<"$elf" || fail "$p: ${f#"$root"} has no stack protector"
      [ "$MOVRA_FORTIFIED" = 0 ] || grep -Eq '__[a-z_]+_chk\b' <<<"$elf" || fail "$p: ${f#"$root"} is not fortified"
    done < <(find "$root" -type f -print0)
    (cd "$root" && find . ! -type d) | sed "s|$| $p|" >>"$owned"
  done
  dupes=$(awk '{ print $1 }' "$owned" | sort | uniq -d)
  [ -z "$dupes" ] || fail "files in more than one package: $dupes"

  # What each package holds.
  ml=usr/$MOVRA_LIBDIR
  check_library "$deb_dir/root-libmovraebpf1/$ml"
  deb=$deb_dir/libmovraebpf1_${MOVRA_DEB_VERSION}_amd64.deb
  dpkg-deb -f "$deb" Depends | grep -Eq '(^|, )libbpf1( |,|$)' || fail "libmovraebpf1 does not depend on libbpf1"
  [ "$(dpkg-deb -I "$deb" shlibs)" = "libmovraebpf $MOVRA_SOVERSION libmovraebpf1 (>= $MOVRA_VERSION)" ] ||
    fail "shlibs: $(dpkg-deb -I "$deb" shlibs)"
  [ "$(dpkg-deb -I "$deb" triggers)" = "activate-noawait ldconfig" ] || fail "no ldconfig trigger"
  dev=$deb_dir/libmovraebpf-dev_${MOVRA_DEB_VERSION}_amd64.deb
  [ "$(dpkg-deb -f "$dev" Depends)" = "libmovraebpf1 (= $MOVRA_DEB_VERSION), libbpf-dev (>= 1:1.0.0)" ] ||
    fail "libmovraebpf-dev Depends: $(dpkg-deb -f "$dev" Depends)"
  [ "$(dpkg-deb -f "$dev" Recommends)" = "clang, bpftool" ] ||
    fail "libmovraebpf-dev Recommends: $(dpkg-deb -f "$dev" Recommends)"
  need_files "$deb_dir/root-libmovraebpf-dev" usr/include/movraebpf.h usr/include/movraebpf.bpf.h \
    usr/include/movraebpf/probes.h usr/share/doc/libmovraebpf-dev/examples/agent/agent.cpp "$ml/pkgconfig/movraebpf.pc" \
    "$ml/cmake/movraebpf/movraebpfConfig.cmake" usr/share/doc/libmovraebpf-dev/examples/host.cpp
  grep -qx 'prefix=/usr' "$deb_dir/root-libmovraebpf-dev/$ml/pkgconfig/movraebpf.pc" ||
    fail "pkg-config prefix in the package"
  if [ -n "$MOVRA_CLI_FILES" ]; then
    tools=$deb_dir/movraebpf_${MOVRA_DEB_VERSION}_amd64.deb
    dpkg-deb -f "$tools" Depends | grep -q "^libmovraebpf1 (= $MOVRA_DEB_VERSION)" ||
      fail "movraebpf Depends: $(dpkg-deb -f "$tools" Depends)"
    need_files "$deb_dir/root-movraebpf" $(for f in $MOVRA_CLI_FILES; do echo "usr/$f"; done)
  fi
  ! grep -q 'movraebpf-example' "$owned" || fail "a package holds the example host"
  ;;

lintian)
  # 0 errors and 0 warnings, no override left unused, each override explained.
  out=$(lintian --display-info --fail-on none "$deb_dir"/*.deb 2>&1) || fail "lintian did not run: $out"
  printf '%s\n' "$out"
  bad=$(printf '%s\n' "$out" | grep -E '^[EW]: |unused-override|mismatched-override' || true)
  [ -z "$bad" ] || fail "lintian: $bad"
  for p in "${packages[@]}"; do
    f=$deb_dir/root-$p/usr/share/lintian/overrides/$p
    [ -f "$f" ] || continue
    awk -v f="$f" '
      /^#/ { comment = 1; next }
      /^[[:space:]]*$/ { comment = 0; next }
      !comment { print f ": override without a comment: " $0; bad = 1 }
      END { exit bad }' "$f" || fail "uncommented lintian override"
  done
  ;;

deb-dev-host)
  # A host built against libmovraebpf-dev, which brings libmovraebpf1.
  root=$deb_dir/root-dev-install
  unpack "$root" libmovraebpf-dev libmovraebpf1
  build=$MOVRA_WORK/deb-dev-host
  rm -rf "$build"
  build_cmake_consumer "$root/usr" "$build" "$root/usr/share/doc/libmovraebpf-dev/examples/host.cpp" \
    -DMOVRA_EXPECT_VERSION="$MOVRA_VERSION" -DCMAKE_SKIP_BUILD_RPATH=ON
  ;;

deb-shlibdeps)
  # dpkg-shlibdeps, as a host's own package build would run it, with the
  # runtime package as the one that provides the library.
  work=$MOVRA_WORK/shlibdeps
  rm -rf "$work" && mkdir -p "$work/debian"
  : >"$work/debian/control"
  unpack "$work/debian/libmovraebpf1" libmovraebpf1
  dpkg-deb -e "$deb_dir/libmovraebpf1_${MOVRA_DEB_VERSION}_amd64.deb" "$work/debian/libmovraebpf1/DEBIAN"
  deps=$(cd "$work" && dpkg-shlibdeps -O -Sdebian/libmovraebpf1 "$MOVRA_WORK/deb-dev-host/host") ||
    fail "dpkg-shlibdeps: $deps"
  printf '%s\n' "$deps"
  printf '%s\n' "$deps" | grep -Eq "^shlibs:Depends=(.*, )?libmovraebpf1 \(>= $MOVRA_VERSION\)(,|$)" ||
    fail "no libmovraebpf1 dependency: $deps"
  ;;

deb-run)
  # That host with nothing but the runtime package.
  ldlib=$deb_dir/root-libmovraebpf1/usr/$MOVRA_LIBDIR
  export LD_LIBRARY_PATH=$ldlib
  host=$MOVRA_WORK/deb-dev-host/host
  [ "$(resolved_library "$host")" = "$ldlib/$soname" ] ||
    fail "host loads $soname from '$(resolved_library "$host")'"
  loaded=$("$MOVRA_WORK/deb-dev-host/dlopen_by_name") || fail "dlopen by name: $loaded"
  [ "$(realpath "$loaded")" = "$ldlib/$real" ] || fail "dlopen by name loaded $loaded"
  run_host "$host"
  ;;

deb-cli)
  # The command as installed with its dependency, finding the library by
  # its run path and its demo object beside it.
  root=$deb_dir/root-tools-install
  unpack "$root" movraebpf libmovraebpf1
  unset LD_LIBRARY_PATH MOVRAEBPF_DEMO_OBJECT
  cli=$root/usr/bin/movraebpf
  [ "$(resolved_library "$cli")" = "$root/usr/bin/../$MOVRA_LIBDIR/$soname" ] ||
    fail "movraebpf loads $soname from '$(resolved_library "$cli")'"
  [ "$("$cli" --version)" = "movraebpf $MOVRA_VERSION" ] || fail "unpacked movraebpf --version"
  need_kernel
  out=$MOVRA_WORK/deb-cli.out
  err=$MOVRA_WORK/deb-cli.err
  "$cli" demo --duration 3 >"$out" 2>"$err" &
  cli_pid=$!
  # New processes, each execve'd by a known pid, once the probes are on.
  for _ in $(seq 50); do grep -q '^movraebpf: running' "$err" && break; sleep 0.1; done
  pids=()
  for _ in 1 2 3 4 5; do
    (exec /bin/true) &
    pids+=($!)
    wait $!
    sleep 0.1
  done
  wait "$cli_pid" || fail "movraebpf demo exited $?: $(cat "$err")"
  cat "$out" "$err"
  seen=0
  for pid in "${pids[@]}"; do
    grep -q "^exec pid=$pid .*file=/bin/true$" "$out" && seen=1
  done
  [ "$seen" = 1 ] || fail "no exec record of pids ${pids[*]}"
  grep -qF "running $(realpath "$root")/usr/$MOVRA_LIBDIR/movraebpf/demo.bpf.o " "$err" ||
    fail "the demo object did not come from the package"
  ;;

*)
  fail "unknown step $1"
  ;;
esac
