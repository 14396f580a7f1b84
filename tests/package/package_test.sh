#!/usr/bin/env bash
# Builds the Debian package of the build folder with cpack, unpacks it with dpkg-deb -x into a
# temporary folder and checks what a user would: the package's fields and Depends, the files it
# carries (the manual page, the README and every document the README links to), a manual page
# that groff reads without a warning and that names every option --help lists, and the unpacked
# program writing the demonstration data and printing from it.
# Usage: package_test.sh CPACK BUILD_DIR VERSION.  Exit status 77 (skipped) without the tools.
set -uo pipefail
cpack=$1 build=$2 version=$3
for tool in "$cpack" dpkg-deb dpkg-shlibdeps file; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is missing (cpack comes with cmake; scripts/deps.sh test installs dpkg-dev and file)"
        exit 77
    fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The package, built the way the README says (cpack -G DEB in the build folder), into tmp.
if ! (cd "$build" && "$cpack" -G DEB -B "$tmp/pkg") >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log"
    echo "FAIL: cpack -G DEB did not build the package"
    exit 1
fi
debs=("$tmp"/pkg/tallivora_"$version"_*.deb)
if [ ! -f "${debs[0]}" ]; then
    ls -l "$tmp/pkg"
    echo "FAIL: no tallivora_${version}_ARCH.deb"
    exit 1
fi
deb=${debs[0]}
if grep -qi "warning" "$tmp/cpack.log"; then
    fail "cpack warned:"
    grep -i -A3 "warning" "$tmp/cpack.log"
fi

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tallivora ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Section)" ] || fail "no Section"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
echo "Depends: $depends"
# (Read whole: grep -q would end the pipe early and dpkg-deb would die of SIGPIPE.)
info=$(dpkg-deb -I "$deb")
grep -q "^ Depends: " <<<"$info" || fail "dpkg-deb -I shows no Depends"
# The font the PDF is drawn in, and the libraries the program links.
need=(fonts-dejavu-core libc6 libstdc++6 libncursesw6 libcairo2 libcups2 libpango-1.0-0
      libpangocairo-1.0-0)
dpkg-deb -x "$deb" "$tmp/root"
bin=$tmp/root/usr/bin/tallivora
if grep -q 'NEEDED *libpaper\.so\.1' <<<"$(objdump -p "$bin" 2>/dev/null)"; then need+=(libpaper1); fi
for p in "${need[@]}"; do
    # A name in the comma-separated list, with or without a version.
    grep -Eq "(^|, )${p//+/\\+}( \(|,|$)" <<<"$depends" || fail "Depends does not name $p"
done

# The files: the program under /usr/bin, the manual page, the README with its documents.
doc=$tmp/root/usr/share/doc/tallivora
man=$tmp/root/usr/share/man/man1/tallivora.1.gz
[ -x "$bin" ] || fail "no usr/bin/tallivora"
[ -f "$man" ] || fail "no usr/share/man/man1/tallivora.1.gz"
[ -f "$doc/README.md" ] || fail "no usr/share/doc/tallivora/README.md"
for link in $(grep -o '(docs/[^)#]*' "$doc/README.md" 2>/dev/null | cut -c2- | sort -u); do
    [ -f "$doc/$link" ] || fail "the README links to $link, which the package lacks"
done
if [ -f "$man" ]; then
    if command -v groff >/dev/null; then
        warnings=$(zcat "$man" | groff -man -Tutf8 -ww -z 2>&1)
        [ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
    fi
    page=$(zcat "$man")
    grep -q '@[A-Z_]*@' <<<"$page" && fail "the manual page holds an unfilled @NAME@"
    for option in $("$bin" --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        grep -qF -- "${option//-/\\-}" <<<"$page" || fail "the manual page does not name $option"
    done
fi

# The unpacked program, in a data folder of its own, away from any print service.
run() { (cd "$tmp/data" && env -u PRINTER -u LPDEST CUPS_SERVER=/nonexistent "$bin" "$@"); }
mkdir "$tmp/data"
run --help >"$tmp/help" 2>&1 || fail "--help: exit status $?"
out=$(run --version 2>&1) || fail "--version: exit status $?"
[ "$out" = "tallivora $version" ] || fail "--version says '$out', not 'tallivora $version'"
run --demo >/dev/null || fail "--demo: exit status $?"
run --print price-list --printer ./list.txt || fail "--print price-list: exit status $?"
grep -q "PRICE LIST" "$tmp/data/list.txt" 2>/dev/null || fail "the printed price list lacks its heading"
run --print quote Q1001 --printer ./q1001.pdf || fail "--print quote Q1001: exit status $?"
[ "$(head -c 5 "$tmp/data/q1001.pdf" 2>/dev/null)" = "%PDF-" ] || fail "q1001.pdf is not a PDF"

if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "the package $(basename "$deb") unpacks and runs"
