# shellcheck shell=bash
# Shared set-up for the project's scripts: sourced, not run.

# Debian packages the build, the tests and the demo need.  libc6-dbg: the C
# library's separate debug file, through which a test probes the
# implementation strlen's IFUNC picks by its name.
MOVRA_PACKAGES=(
  build-essential cmake ninja-build pkg-config g++ clang llvm bpftool
  libbpf-dev libelf-dev zlib1g-dev
  libgtest-dev libbenchmark-dev nlohmann-json3-dev
  libfuzzer-14-dev libclang-rt-14-dev dpkg-dev file
  lintian man-db bash-completion shellcheck clang-format-14
  libc6-dbg python3
  libbpf-tools
)

movra_log() { printf 'movraebpf: %s\n' "$*" >&2; }

# Installs the packages of MOVRA_PACKAGES that are missing (as root), or
# names them and fails.  A script that needs more appends to it first.
movra_ensure_packages() {
  local missing=() pkg
  for pkg in "${MOVRA_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    movra_log "missing packages: ${missing[*]}"
    movra_log "install them with: sudo apt-get install ${missing[*]}"
    return 1
  fi
  movra_log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Syscall tracepoints are found through tracefs.
movra_ensure_tracefs() {
  if [ -d /sys/kernel/tracing/events ]; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    movra_log "tracefs is not mounted at /sys/kernel/tracing; as root: mount -t tracefs tracefs /sys/kernel/tracing"
    return 0
  fi
  mount -t tracefs tracefs /sys/kernel/tracing ||
    movra_log "could not mount tracefs at /sys/kernel/tracing"
}

# The leak oracle's test pins objects under bpffs.
movra_ensure_bpffs() {
  if [ "$(stat -f -c %T /sys/fs/bpf 2>/dev/null)" = bpf_fs ]; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    movra_log "bpffs is not mounted at /sys/fs/bpf; as root: mount -t bpf bpffs /sys/fs/bpf"
    return 0
  fi
  mkdir -p /sys/fs/bpf
  mount -t bpf bpffs /sys/fs/bpf ||
    movra_log "could not mount bpffs at /sys/fs/bpf"
}

movra_jobs() { nproc 2>/dev/null || echo 2; }

# movra_build <build-dir> [cmake args...]
movra_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$(movra_jobs)"
}
