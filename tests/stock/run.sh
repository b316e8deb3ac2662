#!/usr/bin/env bash
# The stock-call table: our converter's output and an IFC file converted by the Fragments
# library's IfcImporter, opened in Chromium with @thatopen/components and @thatopen/ui-obc.
# Usage: run.sh <brantlow> <work dir> [shared dir]
# Installs the packages with npm into <work dir> once. Exit 77 (skip) when Chromium, node or the
# packages are not to be had, or when the shared corpus and anchors are absent.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
brantlow="$1" work="$2" shared="${3:-}"
chromium="${BRANTLOW_CHROMIUM:-/usr/bin/chromium}"
corpus="$shared/corpus/skp" ifc="$shared/anchors/AC20-FZK-Haus.ifc"
if [ ! -x "$chromium" ]; then
  echo "stock: no browser at $chromium (scripts/bootstrap --browser installs it); skipped"
  exit 77
fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "stock: node or npm not found; skipped"
  exit 77
fi
if [ -z "$shared" ] || [ ! -f "$ifc" ] || [ ! -d "$corpus" ]; then
  echo "stock: no corpus or IFC sample beside the repository (../shared); skipped"
  exit 77
fi

. "$here/../support/pinned_npm.sh"
pinned_npm_install stock "$here" "$work" @thatopen/ui-obc "the That Open packages"
# Node and the bundler resolve packages from the scripts' own folder.
cp "$here/suite.mjs" "$here/page.mjs" "$here/index.html" "$here/import_ifc.mjs" "$work/"
(cd "$work" && node_modules/.bin/esbuild page.mjs --bundle --format=esm --outfile=page.js --log-level=warning) || exit 1

# Each input converted twice: the second run must name every item as the first did.
out="$work/out"
rm -rf "$out"
mkdir -p "$out/again"
specs=()
for name in legacy-v15-house modern-v22-chair; do
  [ -f "$corpus/$name.skp" ] || continue
  for frag in "$out/$name.frag" "$out/again/$name.frag"; do
    "$brantlow" "$corpus/$name.skp" "$frag" >/dev/null || { echo "stock: brantlow cannot convert $name.skp"; exit 1; }
  done
  specs+=("ours:$out/$name.frag")
done
for frag in "$out/AC20-FZK-Haus.frag" "$out/again/AC20-FZK-Haus.frag"; do
  node "$work/import_ifc.mjs" "$ifc" "$frag" >/dev/null || exit 1
done
specs+=("ifc:$out/AC20-FZK-Haus.frag")
timeout 600 node "$work/suite.mjs" "$work/table.md" "${specs[@]}"
