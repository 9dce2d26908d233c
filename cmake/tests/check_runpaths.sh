#!/usr/bin/env bash
# check_runpaths.sh <build dir>: every program and library of the build
# (listed in elf_files.txt) finds the project's libraries through its own
# place only. Its RUNPATH holds "$ORIGIN" (in bin/) or "$ORIGIN/<path to
# bin>": no absolute path, which would tie it to this tree, and no empty
# element, which would search the working directory.
set -uo pipefail
build=$(cd "$1" && pwd -P)
bin="$build/bin"
failures=0
fail() {
  echo "$1: $2" >&2
  failures=$((failures + 1))
}

checked=0
while IFS= read -r file; do
  [ -n "$file" ] || continue
  if [ ! -f "$file" ]; then
    fail "$file" "not built"
    continue
  fi
  checked=$((checked + 1))
  dynamic=$(readelf -d "$file") || { fail "$file" "readelf failed"; continue; }
  if grep -q '(RPATH)' <<<"$dynamic"; then
    fail "$file" "has an RPATH entry (only RUNPATH is expected)"
  fi
  runpath=$(sed -n 's/.*(RUNPATH).*Library runpath: \[\(.*\)\]$/\1/p' <<<"$dynamic")
  if [ -z "$runpath" ]; then
    fail "$file" "no RUNPATH"
    continue
  fi
  dir=$(cd "$(dirname "$file")" && pwd -P)
  if [ "$dir" = "$bin" ] && [ "$runpath" != '$ORIGIN' ]; then
    fail "$file" "RUNPATH [$runpath] in bin/ is not [\$ORIGIN]"
    continue
  fi
  # A trailing ':' is an empty last element as well.
  IFS=: read -r -a elements <<<"$runpath"
  [ "${runpath: -1}" = ":" ] && elements+=("")
  for element in "${elements[@]}"; do
    case "$element" in
      '$ORIGIN' | '$ORIGIN/'*)
        target=$(cd "$dir/${element#\$ORIGIN}" 2>/dev/null && pwd -P)
        [ "$target" = "$bin" ] || fail "$file" "RUNPATH element [$element] does not lead to $bin"
        ;;
      '') fail "$file" "RUNPATH [$runpath] has an empty element (the working directory)" ;;
      *) fail "$file" "RUNPATH element [$element] does not start with \$ORIGIN" ;;
    esac
  done
done <"$build/elf_files.txt"

if [ "$checked" -lt 10 ]; then
  fail "$build/elf_files.txt" "lists only $checked built files"
fi
echo "$checked files checked, $failures problems"
[ "$failures" -eq 0 ]
