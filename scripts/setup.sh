#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# One line per step; apt-get's and dpkg's own output goes to a log that is
# shown only when a step fails.
set -euo pipefail

# apt-get takes Ctrl-C itself ("Operation was interrupted") and may return
# as if nothing happened: end here, at whatever step was running.
trap 'echo "setup: interrupted" >&2; exit 130' INT TERM

packages=(
    cmake ninja-build g++ libgtest-dev           # host build and tests
    lld                                          # faster links of the test trees
    gcc-arm-none-eabi picolibc-arm-none-eabi     # RP2350 image
    libstdc++-arm-none-eabi-picolibc
    apt dpkg debian-archive-keyring              # the CPU engine's newer release (below)
    sigrok-cli                                   # third-party trace decoding
    libzip-dev                                   # veskar-judge reads sigrok sessions (.sr)
    pkg-config                                   # how CMake finds libzip and cpp-httplib
    clang-14 libclang-rt-14-dev                  # libFuzzer
    gdb-multiarch                                # debugger that tests the GDB server
    libyaml-cpp-dev                              # scenario files
    picocom                                      # serial console
    python3
    libcpp-httplib-dev                           # rp2350-emu --web's HTTP server
    nodejs                                       # npm: the page's front-end packages
    chromium chromium-driver python3-selenium    # the page's tests in a real browser
    valgrind strace                              # bench/: instruction and write(2) counts
)
# Debian's npm is its own package; a nodejs built elsewhere carries npm inside
# (and conflicts with Debian's), so it is asked for only when missing.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
        || missing+=("$package")
done
# The page's front-end packages (xterm.js, uPlot), pinned by the lock file,
# go into the build tree (build/web/node_modules), never into the sources;
# again only when the lock file changed.
install_page_packages() {
    local source=emulator/web web=build/web
    if cmp -s "$source/package-lock.json" "$web/package-lock.json" && [[ -d $web/node_modules ]]; then
        return 0
    fi
    echo "setup: installing the page's npm packages into $web" >&2
    mkdir -p "$web"
    cp "$source/package.json" "$source/package-lock.json" "$web/"
    (cd "$web" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
}
# The emulator's CPU engine: Unicorn from Debian 13 (trixie), whose RAM stores
# take the fast path (Debian 12's 2.0.1 takes a slow path costing ~1 300 host
# instructions on every guest store; measured by bench/unicorn-store-cost.c).
# Only its static library and headers are used, unpacked into the build tree:
# the machine's package sources and installed packages stay as they are. apt
# checks the archive's signature (Debian's keyring, which carries trixie's
# keys) and the package's checksum; the build links the static library, which
# needs only libc, libm and libpthread.
engine_release=trixie
engine_version=2.1.1-2+b2
engine_dir=build/engine
install_cpu_engine() {
    local root=$engine_dir/unicorn
    if [[ -f $root/version && $(cat "$root/version") == "$engine_version" ]] &&
        compgen -G "$root/usr/lib/*/libunicorn.a" >/dev/null; then
        return 0
    fi
    echo "setup: fetching the CPU engine (libunicorn-dev $engine_version from Debian $engine_release) into $engine_dir" >&2
    local apt=$PWD/$engine_dir/apt
    rm -rf "$apt" "$root"
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d" "$apt/debs"
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $engine_release main" \
        >"$apt/sources.list"
    local options=(-o "Dir::Etc::sourcelist=$apt/sources.list" -o "Dir::Etc::sourceparts=$apt/sources.list.d"
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o Dir::State::status=/dev/null
        -o Debug::NoLocking=1 -o APT::Sandbox::User="$(id -un)" -qq)
    step "reading Debian $engine_release's package list (signature checked)" apt-get "${options[@]}" update
    step "downloading libunicorn-dev $engine_version (checksum checked)" \
        bash -c 'cd "$1" && shift && apt-get "$@" download "libunicorn-dev=$engine_version"' _ "$apt/debs" "${options[@]}"
    mkdir -p "$root"
    dpkg-deb -x "$apt/debs/libunicorn-dev_${engine_version//:/%3a}_$(dpkg --print-architecture).deb" "$root"
    echo "$engine_version" >"$root/version"
}
export engine_version

cd "$(dirname "$0")/.."

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
log=$(mktemp "${TMPDIR:-/tmp}/veskar-setup.XXXXXX")
trap 'rm -f "$log"' EXIT

# Runs one step with its output in the log; on failure shows the log.
step() {
    local what=$1
    shift
    echo "setup: $what" >&2
    local status=0
    "$@" >"$log" 2>&1 || status=$?
    if ((status != 0)); then
        cat "$log" >&2
        echo "setup: $what failed (exit $status); the output is above" >&2
        exit "$status"
    fi
}

if ((${#missing[@]} == 0)); then
    echo "setup: every package is installed" >&2
    install_cpu_engine
    install_page_packages
    exit 0
fi

step "updating the package lists" \
    "${sudo_cmd[@]}" apt-get update -qq
# Use-Pty=0: no progress bar, and no run-on "Reading database" line.
step "installing ${missing[*]}" \
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o Dpkg::Use-Pty=0 "${missing[@]}"
install_cpu_engine
install_page_packages
