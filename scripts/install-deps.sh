#!/usr/bin/env bash
# install-deps.sh -- installs the Debian packages that building and testing Portico need.
# Packages already installed are not fetched again; as a user other than root it asks sudo.
set -euo pipefail

packages=(
    cmake g++ make pkg-config # the build
    libsqlite3-dev            # the registry store
    libgtest-dev googletest   # the tests
    qt6-base-dev fonts-dejavu-core # the companion programs' windows, and a font for their pictures
    libgif-dev                # GIF backgrounds of image maps
    libcurl4-openssl-dev      # https link checks of the site viewer
    openssl                   # certificates and a TLS server for the tests of those checks
    libpq-dev postgresql      # the registry on PostgreSQL, and a database server for its tests
    openssh-client openssh-server # remote registries, and an sshd for their tests
    desktop-file-utils        # checking the desktop entries that setup writes
    dpkg-dev file             # cpack -G DEB: the Debian package's library dependencies (dpkg-shlibdeps)
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
