#!/usr/bin/env bash
# Runs the command blocks of README.md's "Importing a folder of your own" as
# they are written, in a scratch home whose folder holds three documents,
# from a directory where "build" is the build tree; then checks what they
# left: the imported items, the highlighted page and the watcher's line.
# Usage: readme_walkthrough.sh <source tree> <build tree>
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd -P)
scratch=$(mktemp -d)
runner=
# The conversions start the build tree's text server; it goes at the end
# when the walkthrough started it.
source "$source_dir/scripts/text-server.sh"
stop_server=1
if orvoqel_text_server_runs "$build_dir"; then stop_server=0; fi
cleanup() {
  # The walkthrough's own group: a watcher left by a failed step goes too.
  if [ -n "$runner" ]; then kill -- "-$runner" 2>/dev/null || true; fi
  if [ "$stop_server" = 1 ]; then orvoqel_text_server_stop "$build_dir"; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

awk '/^## Importing a folder of your own$/ {s = 1; next} s && /^## / {exit} s && /^    / {print substr($0, 5)}' \
  "$source_dir/README.md" >"$scratch/walkthrough.sh"
if [ ! -s "$scratch/walkthrough.sh" ]; then
  echo "README.md has no command blocks under \"Importing a folder of your own\""
  exit 1
fi

home=$scratch/home
docs=$home/Documents
mkdir -p "$docs"
ln -s "$build_dir" "$scratch/build"
cp "$source_dir/samples/checklist.txt" "$source_dir/samples/notice.html" "$docs/"
soffice --headless --norestore "-env:UserInstallation=file://$scratch/profile" \
  --convert-to docx --outdir "$docs" "$source_dir/samples/letter.fodt" >/dev/null 2>&1
test -s "$docs/letter.docx"

cd "$scratch"
env -u QEL_CONFIG_DIR -u NORBRTL_DATA_AREA -u ORVOQEL_REGISTRY HOME="$home" \
  setsid bash -euo pipefail "$scratch/walkthrough.sh" >"$scratch/out.txt" 2>&1 &
runner=$!
status=0
wait "$runner" || status=$?
cat "$scratch/out.txt"
if [ "$status" != 0 ]; then
  echo "FAILED: the walkthrough ended with $status"
  exit 1
fi
runner=

failed=0
check() {
  if ! grep -q -- "$2" "$3"; then
    echo "FAILED: $1"
    failed=1
  fi
}
# Every file of the folder imported, with its text.
for name in checklist.txt letter.docx notice.html; do check "$name imported" "\\] $docs/$name\$" "$scratch/out.txt"; done
check "the text of letter.docx shown" 'Dear reader' "$scratch/out.txt"
check "a highlighted hit" 'bold;">quarter</span>' "$home/orvoqel/mydoc.html"
check "the watcher's line" "$docs/notes.txt" "$home/orvoqel/watch.txt"
exit $failed
