#!/usr/bin/env bash
# make-server-root.sh -- lays out a server root from data/site and seeds a registry file for it.
#
#   scripts/make-server-root.sh DEST REGISTRY PORT [SERVERNAME]
#
# Copies the sample site to DEST (files already there are kept, so running it again keeps edits),
# creates DEST/temp, imports data/admin/ARVEL.INI and QOR.INI into REGISTRY (existing values are kept),
# creates the key where the setup program registers the performance counters, and then sets the values
# that belong to this machine: ServerRoot, TempDir, TCP Port and ServerName (default "localhost").
# portico-reg is taken from $PORTICO_REG, else build/bin, else the PATH.
set -euo pipefail

if [ $# -lt 3 ] || [ $# -gt 4 ]; then
    echo "usage: $0 DEST REGISTRY PORT [SERVERNAME]" >&2
    exit 1
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dest=$(realpath -m -- "$1")
registry=$(realpath -m -- "$2")
port=$3
server_name=${4:-localhost}

if ! [[ $port =~ ^[0-9]+$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
    echo "$0: port \"$port\" is not a number from 1 to 65535" >&2
    exit 1
fi

reg=${PORTICO_REG:-}
if [ -z "$reg" ]; then
    if [ -x "$here/build/bin/portico-reg" ]; then
        reg=$here/build/bin/portico-reg
    elif command -v portico-reg >/dev/null; then
        reg=$(command -v portico-reg)
    else
        echo "$0: portico-reg not found: build first (cmake --build build) or set PORTICO_REG" >&2
        exit 1
    fi
fi

mkdir -p -- "$dest" "$dest/temp" "$(dirname -- "$registry")"
# -n keeps what is already there; the .gitkeep files only hold empty folders in the repository.
cp -R -n -- "$here/data/site/." "$dest/"
find "$dest" -name .gitkeep -type f -delete

export PORTICO_REGISTRY=$registry
server='SOFTWARE\Arvel\WebServer\CurrentVersion'
"$reg" import "$here/data/admin/ARVEL.INI" --under 'SOFTWARE\Arvel'
"$reg" import "$here/data/admin/QOR.INI" --under 'SOFTWARE\Qor'
# The setup program registers the performance counters under this key, which the server looks for at
# every start (and reports as missing when it is not there); an empty key is what it needs until then.
printf '[]\n' | "$reg" import /dev/stdin --under 'System\CurrentControlSet\Services\WebServer\Performance'
"$reg" set "$server" ServerRoot sz "$dest"
"$reg" set "$server" TempDir sz "$dest/temp"
"$reg" set "$server" 'TCP Port' binary "$port"
"$reg" set "$server" ServerName sz "$server_name"
"$reg" set 'SOFTWARE\Qor\Sitelens\CurrentVersion' ServerRoot sz "$dest"
"$reg" set "$server\\ImageMaps\\portico" Image sz "$dest/htdocs/images/portico.gif"

echo "Server root $dest, registry $registry, http://$server_name:$port/"
