#!/usr/bin/env bash
# The layer check on planted trees: each case is one file with one include, and whether the
# check lets it through.  An upward include must fail the check and be named with its line.
set -uo pipefail
check=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# file | include line | expected: pass or fail
cases=(
    'app/menus.cpp|#include "masters/browse_table.h"|pass'
    'reports/quote.cpp|#include "quotes/selection.h"|pass'
    'masters/tables.cpp|#include "frame/procedures.h"|pass'
    'frame/form.cpp|#include "data/records.h"|pass'
    'data/records.cpp|#include "data/records.h"|pass'
    'platform/store/files.h|#include "data/file_desc.h"|pass'
    'platform/report/report.cpp|#include "data/globals.h"|pass'
    'platform/screen/screen.cpp|#include <string>|pass'
    'masters/tables.cpp|#include "reports/quote_choice.h"|fail'
    'quotes/dispqte.cpp|#include "app/menus.h"|fail'
    'frame/procedure.h|  #  include "quotes/selection.h"|fail'
    'platform/store/engine.h|#include "data/records.h"|fail'
    'platform/report/run.h|#include "frame/lookup.h"|fail'
    'platform/base/keys.cpp|#include "platform/screen/screen.h"|fail'
    'data/types.h|#include "platform/store/files.h"|fail'
)
for c in "${cases[@]}"; do
    IFS='|' read -r file line want <<<"$c"
    rm -rf "$tmp/src" && mkdir -p "$tmp/src/$(dirname "$file")"
    printf '// planted\n%s\n' "$line" >"$tmp/src/$file"
    out=$("$check" "$tmp/src" 2>&1)
    status=$?
    if [ "$want" = pass ] && [ $status -ne 0 ]; then
        echo "FAIL: $file with '$line' was refused: $out"
        failures=$((failures + 1))
    elif [ "$want" = fail ] && { [ $status -eq 0 ] || [[ $out != *"src/$file:2: "* ]]; }; then
        echo "FAIL: $file with '$line' was not refused at line 2 (status $status): $out"
        failures=$((failures + 1))
    fi
done
[ $failures -eq 0 ] && echo "all ${#cases[@]} cases as expected"
exit $((failures != 0))
