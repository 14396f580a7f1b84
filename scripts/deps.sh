#!/usr/bin/env bash
# Makes sure the Debian packages the build and the tests need are installed.
# As root, missing packages are installed with apt-get; otherwise they are named and we stop.
set -euo pipefail
need=(cmake g++ make pkg-config libncurses-dev libgtest-dev libsqlite3-dev liblmdb-dev tmux
      libcairo2-dev libcups2-dev fonts-dejavu-core poppler-utils cups
      libarchive-dev libzstd-dev nettle-dev zstd)
missing=()
for p in "${need[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" = 0 ]; then
        echo "installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq "${missing[@]}" >/dev/null
    else
        echo "missing Debian packages: ${missing[*]}" >&2
        echo "install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
fi
