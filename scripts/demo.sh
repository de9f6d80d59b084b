#!/usr/bin/env bash
# Starts the program against the simulated bus gateway with a small sample project, in a throwaway
# home folder, so it can be tried without an installation. Everything goes when the program ends.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh" "$here/build" -DDV_BUILD_TESTS=OFF -DDV_BUILD_BENCH=OFF

home="$(mktemp -d)"
gateway_pid=""
cleanup() {
    if [ -n "$gateway_pid" ]; then kill "$gateway_pid" 2>/dev/null || true; fi
    rm -rf "$home"
}
trap cleanup EXIT

# Two keypads with a few codes in their memory. A slot's code is the two bytes at 2 x its code
# line: slot 1 at byte 46 on both, slot 2 of the 45-slot keypad (1.3, two lines a slot) at
# byte 50. So slot 1 holds 1230 on both, slot 2 of the 45-slot keypad 0000, and the rest is free.
"$here/build/tools/busgateway/DVBusGateway" \
    --module 1.2@46=21B3 --module 1.3@46=21B30000BBBB --rate 2000 >"$home/gateway.out" &
gateway_pid=$!
for _ in $(seq 50); do
    grep -q '^port ' "$home/gateway.out" 2>/dev/null && break
    sleep 0.1
done
port="$(sed -n 's/^port //p' "$home/gateway.out")"
[ -n "$port" ] || { echo "the simulated bus gateway did not start" >&2; exit 1; }

"$here/build/tools/demoproject/DVDemoProject" "$home/Proj" >/dev/null
mkdir -p "$home/shared/Domivo" "$home/documents"
cat >"$home/shared/Domivo/DVAccessCTRL.ini" <<INI
[Com]
LanHost=127.0.0.1
LanPort=$port
LanCon=1

[path]
ProjDir=$home/Proj/

INI

echo "bus gateway on 127.0.0.1:$port, sample project in $home/Proj"
HOME="$home" DVACCESS_SHARED_DIR="$home/shared" DVACCESS_DOCUMENTS_DIR="$home/documents" \
    "$here/build/src/app/DVAccessCTRL" "$@"
