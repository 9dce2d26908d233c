#!/usr/bin/env bash
# packages_test.sh <scripts dir>: the package list and its installer, against
# a fake dpkg-query, apt-get, id and sudo on a PATH of their own.
source "$(dirname "$0")/harness.sh"

# Tools the installer uses, and fakes: dpkg-query knows the packages named in
# $work/installed, id -u prints $FAKE_UID, apt-get and sudo record their calls.
fake="$work/bin"
mkdir "$fake"
for tool in grep cat env; do ln -s "$(command -v "$tool")" "$fake/$tool"; done
cat >"$fake/dpkg-query" <<'SH'
#!/bin/bash
name=${!#}
/bin/grep -qx "$name" "$FAKE_WORK/installed" && printf 'install ok installed' || exit 1
SH
cat >"$fake/id" <<'SH'
#!/bin/bash
echo "$FAKE_UID"
SH
cat >"$fake/apt-get" <<'SH'
#!/bin/bash
echo "apt-get $* DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}" >>"$FAKE_WORK/calls"
SH
chmod +x "$fake"/dpkg-query "$fake"/id "$fake"/apt-get
export FAKE_WORK="$work"

# run <uid> <installed packages...>: sources the list and installs it; the
# outcome is in $work/{rc,out,calls,list}.
run() {
  local uid=$1
  shift
  printf '%s\n' "$@" >"$work/installed"
  rm -f "$work/calls"
  touch "$work/calls"
  FAKE_UID=$uid PATH="$fake" /bin/bash -c '
    source "$1/packages.sh"
    printf "%s\n" "${ORVOQEL_PACKAGES[@]}" >"$FAKE_WORK/list"
    orvoqel_install_packages "${ORVOQEL_PACKAGES[@]}"' run "$scripts" >"$work/out" 2>&1
  echo $? >"$work/rc"
}
listed() { grep -qx "$1" "$work/list"; }

# A full LibreOffice stays: its components are wanted, never the headless ones.
run 0 libreoffice-core libreoffice-writer
listed libreoffice-writer && listed libreoffice-calc || fail "full LibreOffice: its components are not listed"
grep -q -- '-nogui' "$work/list" && fail "full LibreOffice: headless packages listed"
grep -q 'install .*libreoffice-calc' "$work/calls" || fail "full LibreOffice: calc not installed"
grep -q 'install .*-nogui' "$work/calls" && fail "full LibreOffice: headless packages installed"

# Without LibreOffice the headless packages are installed, as root without sudo.
run 0
listed libreoffice-writer-nogui || fail "no LibreOffice: headless writer not listed"
grep -q '^apt-get install .*libreoffice-writer-nogui.*DEBIAN_FRONTEND=noninteractive' "$work/calls" ||
  fail "as root: not installed with apt-get ($(cat "$work/calls"))"
[ "$(cat "$work/rc")" = 0 ] || fail "as root: exit $(cat "$work/rc")"

# Another user without sudo: a clear message, a failure and no apt-get.
run 1000
[ "$(cat "$work/rc")" != 0 ] || fail "no sudo: reported success"
grep -q 'sudo is not installed' "$work/out" || fail "no sudo: message: $(cat "$work/out")"
grep -q 'command not found' "$work/out" && fail "no sudo: the shell's own error: $(cat "$work/out")"
[ -s "$work/calls" ] && fail "no sudo: apt-get ran"

# Another user with sudo: apt-get through sudo, the setting passed through it.
cat >"$fake/sudo" <<'SH'
#!/bin/bash
echo "sudo $*" >>"$FAKE_WORK/calls"
"$@"
SH
chmod +x "$fake/sudo"
run 1000
grep -q '^sudo env DEBIAN_FRONTEND=noninteractive apt-get install' "$work/calls" ||
  fail "with sudo: not installed through sudo ($(cat "$work/calls"))"
[ "$(cat "$work/rc")" = 0 ] || fail "with sudo: exit $(cat "$work/rc")"

# Everything installed: nothing runs.
run 1000 $(cat "$work/list")
[ -s "$work/calls" ] && fail "all installed: $(cat "$work/calls")"
[ "$(cat "$work/rc")" = 0 ] || fail "all installed: exit $(cat "$work/rc")"

finish packages
