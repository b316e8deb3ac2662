# Sourced by the browser and reader tests. Usage: pinned_npm_install LABEL SOURCE WORK PACKAGE WHAT
# Installs SOURCE's package.json and package-lock.json into WORK with npm once; exits 77 (skip),
# saying it cannot install WHAT, when npm cannot. The lock file copied beside node_modules marks a
# finished install of exactly these versions; PACKAGE is one it must hold.
pinned_npm_install() {
  local label="$1" source="$2" work="$3" package="$4" what="$5"
  mkdir -p "$work"
  if cmp -s "$source/package-lock.json" "$work/installed-lock.json" && [ -d "$work/node_modules/$package" ]; then
    return 0
  fi
  cp "$source/package.json" "$source/package-lock.json" "$work/"
  if ! (cd "$work" && timeout 600 npm ci --prefer-offline --no-audit --no-fund --loglevel=error); then
    echo "$label: cannot install $what with npm (offline?); skipped"
    exit 77
  fi
  cp "$source/package-lock.json" "$work/installed-lock.json"
}
