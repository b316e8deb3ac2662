#!/usr/bin/env bash
# Browser test of ./view: snapshots of synthetic scenes and real models judged by their pixels,
# and the served page clicked. Usage: run.sh <repo> <scene writer> <brantlow> <work dir> [corpus dir]
# Exit 77 (skip) when Chromium, node or the viewer's npm packages are not to be had.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$1" writer="$2" brantlow="$3" work="$4" corpus="${5:-}"
chromium="${BRANTLOW_CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$chromium" ]; then
  echo "viewer: no browser at $chromium (scripts/bootstrap --browser installs it); skipped"
  exit 77
fi
# ./view installs its libraries on first use; alone it then prints its usage (2), or 3 when it cannot.
"$repo/view" >/dev/null 2>"$work.install.log"
if [ $? -ne 2 ]; then
  cat "$work.install.log"
  echo "viewer: the viewer's libraries cannot be installed; skipped"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/scenes"
"$writer" "$work/scenes" || exit 1
frags=()
if [ -n "$corpus" ] && [ -d "$corpus" ]; then
  for name in modern-v22-chair legacy-v17-house; do
    [ -f "$corpus/$name.skp" ] || continue
    "$brantlow" "$corpus/$name.skp" "$work/$name.frag" >/dev/null || exit 1
    frags+=("$work/$name.frag")
  done
fi
cp "$here/check_view.mjs" "$here/png.mjs" "$work/"
BRANTLOW_VIEWER_MODULES="${BRANTLOW_VIEWER_DEPS:-$repo/build/viewer}/node_modules" \
  timeout 1200 node "$work/check_view.mjs" "$repo/view" "$work/scenes" "$work" "${frags[@]}"
