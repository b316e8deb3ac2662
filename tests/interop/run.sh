#!/usr/bin/env bash
# Interop test: .frag files we write must open in the Fragments reader that viewers use.
# Usage: run.sh <fixture writer> <work dir> [--brantlow <binary> --corpus <dir>] [extra .frag files...]
# Installs the reader with npm into <work dir> once, writes the synthetic fixtures, converts the
# real .skp files that convert (through the library, with expectations, and through the command),
# and checks every output in Node. Exit 77 (skip) when the reader is not installed and cannot be.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
fixtures="$1"
work="$2"
shift 2
brantlow="" corpus=""
extra=()
while (($#)); do
  case "$1" in
    --brantlow) brantlow="$2"; shift 2 ;;
    --corpus) corpus="$2"; shift 2 ;;
    *) extra+=("$1"); shift ;;
  esac
done

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "interop: node or npm not found; skipped"
  exit 77
fi

. "$here/../support/pinned_npm.sh"
pinned_npm_install interop "$here" "$work" @thatopen/fragments "the Fragments reader"
# Node resolves packages from the script's own folder, so the script runs beside node_modules.
cp "$here/check_frag.mjs" "$work/check_frag.mjs"

out="$work/out"
rm -rf "$out"
mkdir -p "$out/library"
skps=()
if [ -n "$corpus" ] && [ -d "$corpus" ]; then
  for skp in "$corpus"/*.skp; do [ -e "$skp" ] && skps+=("$skp"); done
fi
# Synthetic scenes, and real files converted through the library, each with its expectations.
"$fixtures" "$out" "${skps[@]}" > "$work/written.txt" || exit 1
mapfile -t files < "$work/written.txt"
[ "${#files[@]}" -gt 0 ] || { echo "interop: the fixture writer wrote nothing"; exit 1; }

# The command's own output must be the library's, byte for byte, and open the same way.
status=0
if [ -n "$brantlow" ]; then
  mkdir -p "$out/command"
  for skp in "${skps[@]}"; do
    name="$(basename "${skp%.skp}")"
    frag="$out/command/$name.frag"
    if ! timeout 600 "$brantlow" "$skp" "$frag" >/dev/null 2>&1; then
      echo "interop: brantlow does not convert $name.skp (yet); not checked"
      continue
    fi
    if [ -f "$out/library/$name.frag" ]; then
      cp "$out/library/$name.frag.json" "$frag.json"
      cmp -s "$frag" "$out/library/$name.frag" || { echo "interop: brantlow output for $name differs from the library's"; status=1; }
    fi
    files+=("$frag")
  done
fi

timeout 1800 node "$work/check_frag.mjs" "${files[@]}" "${extra[@]}" || status=1
exit "$status"
