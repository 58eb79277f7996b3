#!/usr/bin/env bash
# Host instructions per guest RAM store, load and NOP in the CPU engine,
# counted by callgrind (two loop lengths, the difference per iteration, less
# the loop's own three instructions): the engine the emulator links
# (build/engine, from scripts/setup.sh) beside Debian 12's shared libunicorn
# when that is installed.
# Usage: bench/unicorn-store-cost.sh
set -euo pipefail
cd "$(dirname "$0")/.."
command -v valgrind >/dev/null || { echo "unicorn-store-cost: valgrind is missing" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/unicorn-store-cost.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

engines=()
engine=$(compgen -G "build/engine/unicorn/usr/lib/*/libunicorn.a" | head -1 || true)
if [[ -n $engine ]]; then
    gcc -O2 -Ibuild/engine/unicorn/usr/include bench/unicorn-store-cost.c -o "$tmp/linked" "$engine" -lpthread -lm
    engines+=("linked:$(cat build/engine/unicorn/version)")
fi
if [[ -f /usr/include/unicorn/unicorn.h ]] && gcc -O2 bench/unicorn-store-cost.c -o "$tmp/system" -lunicorn 2>/dev/null; then
    engines+=("system:$(dpkg-query -W -f='${Version}' libunicorn-dev 2>/dev/null || echo '?')")
fi
((${#engines[@]} > 0)) || { echo "unicorn-store-cost: no engine: run scripts/setup.sh" >&2; exit 1; }

count() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null --smc-check=all-non-file "$@" 2>&1 |
        awk '/Collected/ { print $4 }'
}
per_iteration() {
    local a b
    a=$(count "$1" 1000 "${@:2}")
    b=$(count "$1" 101000 "${@:2}")
    echo $(((b - a) / 100000))
}
printf "%-28s %-22s %10s %10s %10s   %s\n" engine hooks nop load store "(host instructions per loop iteration; store - nop = one store)"
for e in "${engines[@]}"; do
    bin=$tmp/${e%%:*}
    for hooks in "" "block" "block load-hook"; do
        # shellcheck disable=SC2086
        printf "%-28s %-22s %10d %10d %10d\n" "${e%%:*} ${e#*:}" "${hooks:-none}" \
            "$(per_iteration "$bin" nop $hooks)" "$(per_iteration "$bin" load $hooks)" "$(per_iteration "$bin" store $hooks)"
    done
done
