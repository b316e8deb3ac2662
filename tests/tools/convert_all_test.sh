#!/usr/bin/env bash
# scripts/convert-all on a small tree: relative paths kept (odd names too), an existing output
# left alone, a broken file reported and turned into a failing exit status. Usage: convert_all_test.sh <repo> <work> <corpus>
set -uo pipefail
repo="$1" work="$2" corpus="$3"
rm -rf "$work" && mkdir -p "$work/in/deep/er" "$work/out/deep"
printf 'not a model' > "$work/in/broken.skp"
have_corpus=""
if [ -f "$corpus/legacy-v15-house.skp" ] && [ -f "$corpus/modern-v21-untitled-small.skp" ]; then
  have_corpus=1
  cp "$corpus/legacy-v15-house.skp" "$work/in/deep/er/house.SKP"
  cp "$corpus/modern-v21-untitled-small.skp" "$work/in/deep/small.skp"
  echo keep > "$work/out/deep/small.frag"
  # Names a shell reading lines could take apart: a backslash, spaces, a line break.
  cp "$corpus/modern-v21-untitled-small.skp" "$work/in/ back\\slash .skp"
  cp "$corpus/modern-v21-untitled-small.skp" "$work/in/line
break.skp"
fi
"$repo/scripts/convert-all" "$work/in" "$work/out" > "$work/log" 2>&1
status=$?
cat "$work/log"
fail=0
expect() { if eval "$2"; then echo "ok $1"; else echo "FAIL $1"; fail=1; fi; }
expect "exit 1 when a file failed" '[ "$status" -eq 1 ]'
expect "broken file reported with the command's message" 'grep -q "broken.skp.*FAILED.*bad header magic" "$work/log"'
expect "no output for the broken file" '[ ! -e "$work/out/broken.frag" ]'
if [ -n "$have_corpus" ]; then
  expect "nested file converted at its relative path" '[ -s "$work/out/deep/er/house.frag" ] && grep -q "deep/er/house.SKP.*ok .*392 triangles" "$work/log"'
  expect "existing output untouched and reported" '[ "$(cat "$work/out/deep/small.frag")" = keep ] && grep -q "deep/small.skp.*skipped.*output exists" "$work/log"'
  expect "odd names converted" '[ -s "$work/out/ back\\slash .frag" ] && [ -s "$work/out/line
break.frag" ]'
  expect "summary counts" 'grep -q "^3 converted, 1 failed, 1 skipped" "$work/log"'
fi
"$repo/scripts/convert-all" "$work/in" > /dev/null 2>&1
expect "wrong usage exits 2" '[ $? -eq 2 ]'
exit "$fail"
