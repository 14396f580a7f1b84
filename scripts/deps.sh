#!/usr/bin/env bash
# Makes sure the Debian packages a task needs are installed: `deps.sh run` what building and
# running the program need, `deps.sh test` (the default) those and what the tests and the
# benchmarks add.  As root, missing packages are installed with apt-get; otherwise they are
# named and we stop.
set -euo pipefail
# Building and running the program: the compiler and build tools, the terminal, PDF and print
# service libraries, the system's paper setting (libpaper-dev brings libpaper1 and
# /etc/papersize), the PDF's font and Pango for the typeset documents' text.
run=(cmake g++ make pkg-config libncurses-dev libcairo2-dev libcups2-dev libpaper-dev
     fonts-dejavu-core libarchive-dev libzstd-dev nettle-dev libpango1.0-dev libpq-dev)
# The tests and the benchmarks: GoogleTest, the stores the store is measured against, a
# terminal multiplexer for the screen walkthroughs, a private print service, a private database
# server for the database store's tests, the PDF tools that read the output back, the Debian
# packaging tools for the package test, and the sqlite3 tool the export and import benchmark
# sets beside ours.
test=(libgtest-dev libsqlite3-dev liblmdb-dev tmux cups poppler-utils dpkg-dev file zstd sqlite3
      postgresql)
case "${1:-test}" in
run) need=("${run[@]}") ;;
test) need=("${run[@]}" "${test[@]}") ;;
*)
    echo "usage: scripts/deps.sh [run|test]" >&2
    exit 2
    ;;
esac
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
