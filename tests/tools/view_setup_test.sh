#!/usr/bin/env bash
# What ./view has scripts/bootstrap install, decided against a fake bootstrap and a PATH of stubs:
# nothing is installed and no browser starts. Usage: view_setup_test.sh <repo> <work>
set -uo pipefail
repo="$1" work="$2"
unset BRANTLOW_CHROMIUM BRANTLOW_VIEWER_DEPS
source "$repo/view"
rm -rf "$work" && mkdir -p "$work/root/scripts" "$work/tools" "$work/shelf" "$work/bin" || exit 1
# The few programs ./view itself runs, without the node, npm and chromium this machine may have.
for tool in bash mkdir dirname cmp cp; do ln -s "$(command -v "$tool")" "$work/tools/$tool" || exit 1; done
bash_path="$(command -v bash)"
printf '#!%s\necho "$@" > "%s/node.args"\n' "$bash_path" "$work" > "$work/shelf/node"
printf '#!%s\nexit 0\n' "$bash_path" > "$work/shelf/npm"
# FAKE_APT: ok puts node and npm on the PATH, fail ends like apt without network, none does nothing.
cat > "$work/root/scripts/bootstrap" <<EOF
#!$bash_path
echo "bootstrap \$*" >> "$work/calls"
case "\$FAKE_APT" in
  ok) /bin/cp "$work/shelf/node" "$work/shelf/npm" "$work/bin/" ;;
  fail) echo "Reading package lists..."; echo "E: Unable to locate package chromium" >&2; exit 100 ;;
esac
EOF
chmod +x "$work/shelf/node" "$work/shelf/npm" "$work/root/scripts/bootstrap"
touch "$work/model.frag"

# machine NODE BROWSER: yes or no for node+npm on the PATH and for Debian's browser.
machine() {
  rm -f "$work/bin/node" "$work/bin/npm" "$work/chromium"
  [ "$1" = yes ] && cp "$work/shelf/node" "$work/shelf/npm" "$work/bin/"
  [ "$2" = yes ] && cp "$work/shelf/npm" "$work/chromium"
  return 0
}
# call APT ARGS...: view_setup as ./view runs it; sets status, calls (bootstrap lines), out, err.
call() {
  local apt="$1"
  shift
  rm -f "$work/calls"
  (PATH="$work/bin:$work/tools" FAKE_APT="$apt" view_setup "$work/root" "$work/chromium" "$@") \
    > "$work/out" 2> "$work/err"
  status=$?
  calls="$(cat "$work/calls" 2>/dev/null)"
  out="$(cat "$work/out")" err="$(cat "$work/err")"
}
fail=0
expect() { if eval "$2"; then echo "ok $1"; else echo "FAIL $1"; fail=1; fi; }
one_line() { [ -n "$1" ] && [ "$(printf '%s\n' "$1" | wc -l)" -eq 1 ] && [[ $1 == "view: "* ]]; }

machine yes yes
call none "$work/model.frag" "$work/shot.png"
expect "ready machine: no bootstrap, nothing printed" '[ $status -eq 0 ] && [ -z "$calls$out$err" ]'

machine yes no
call ok "$work/model.frag" "$work/shot.png" --size 640x480
expect "snapshot without the browser: bootstrap --browser" '[ $status -eq 0 ] && [ "$calls" = "bootstrap --browser" ] && [ -z "$err" ]'
call ok "$work/model.frag" --size=640x480 "$work/shot.png"
expect "snapshot with --size= first: bootstrap --browser" '[ "$calls" = "bootstrap --browser" ]'
call ok "$work/model.frag"
expect "serving without the browser: no bootstrap" '[ $status -eq 0 ] && [ -z "$calls$out$err" ]'
call ok "$work/model.frag" --size 640x480
expect "the value of --size is no PNG path: no bootstrap" '[ -z "$calls" ]'
call ok "$work/model.frag" --camera fit
expect "the value of --camera is no PNG path: no bootstrap" '[ -z "$calls" ]'
call ok "$work/model.frag" "$work/shot.png" --camera fit
expect "snapshot with --camera: bootstrap --browser" '[ "$calls" = "bootstrap --browser" ]'
call ok "$work/missing.frag" "$work/shot.png"
expect "snapshot of a missing model: no bootstrap" '[ $status -eq 0 ] && [ -z "$calls" ]'
BRANTLOW_CHROMIUM="$work/other-browser" call ok "$work/model.frag" "$work/shot.png"
expect "BRANTLOW_CHROMIUM set: no browser install" '[ $status -eq 0 ] && [ -z "$calls" ]'

machine no yes
call ok "$work/model.frag"
expect "serving without node: bootstrap without --browser" '[ $status -eq 0 ] && [ "$calls" = "bootstrap " ]'
machine no no
call ok "$work/model.frag" "$work/shot.png"
expect "snapshot without node nor browser: one bootstrap --browser" '[ $status -eq 0 ] && [ "$calls" = "bootstrap --browser" ]'
machine no no
BRANTLOW_CHROMIUM="$work/other-browser" call ok "$work/model.frag" "$work/shot.png"
expect "BRANTLOW_CHROMIUM set, node missing: bootstrap without --browser" '[ "$calls" = "bootstrap " ]'

machine no yes
call fail "$work/model.frag"
expect "failed install: exit 3" '[ $status -eq 3 ]'
expect "failed install: one line on stderr with apt's reason" 'one_line "$err" && [[ $err == *"Unable to locate package chromium"* ]]'
expect "failed install: apt's chatter kept out of stdout" '[[ $out != *"Reading package lists"* ]]'
call none "$work/model.frag"
expect "bootstrap that leaves npm missing: exit 3 and one line" '[ $status -eq 3 ] && one_line "$err"'

# ./view itself in a copy beside the fake bootstrap, its libraries marked installed.
mkdir -p "$work/copy/viewer" "$work/deps/node_modules"
cp "$repo/view" "$work/copy/view"
ln -s "$work/root/scripts" "$work/copy/scripts"
echo '{}' > "$work/copy/viewer/package-lock.json"
cp "$work/copy/viewer/package-lock.json" "$work/deps/installed-lock.json"
view() {
  rm -f "$work/calls" "$work/node.args"
  PATH="$work/bin:$work/tools" BRANTLOW_VIEWER_DEPS="$work/deps" FAKE_APT="$1" "$work/copy/view" "$work/model.frag" \
    > "$work/out" 2> "$work/err"
  status=$?
  err="$(cat "$work/err")"
}
machine no yes
view fail
expect "./view whose install fails: exit 3, one line, node not run" \
  '[ $status -eq 3 ] && one_line "$err" && [ ! -e "$work/node.args" ]'
machine no yes
view ok
expect "./view installs node, then runs the page's script" \
  '[ $status -eq 0 ] && [ "$(cat "$work/node.args" 2>/dev/null)" = "$work/copy/viewer/view.mjs $work/model.frag" ]'
exit "$fail"
