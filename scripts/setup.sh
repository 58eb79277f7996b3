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
    libunicorn-dev                               # emulator CPU core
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
cd "$(dirname "$0")/.."

if ((${#missing[@]} == 0)); then
    echo "setup: every package is installed" >&2
    install_page_packages
    exit 0
fi

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
log=$(mktemp "${TMPDIR:-/tmp}/veskar-setup.XXXXXX")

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

step "updating the package lists" \
    "${sudo_cmd[@]}" apt-get update -qq
# Use-Pty=0: no progress bar, and no run-on "Reading database" line.
step "installing ${missing[*]}" \
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o Dpkg::Use-Pty=0 "${missing[@]}"
rm -f "$log"
install_page_packages
