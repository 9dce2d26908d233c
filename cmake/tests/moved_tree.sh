#!/usr/bin/env bash
# moved_tree.sh <build dir>: a copy of the build's programs, libraries, test
# programs and benchmarks elsewhere runs and loads the project's libraries
# from the copy only, never from the tree it was copied from nor from the
# working directory (which here holds a libstdc++.so.6 and the original
# tree's libraries).
set -uo pipefail
build=$(cd "$1" && pwd -P)
moved=$(mktemp -d "${TMPDIR:-/tmp}/orvoqel-moved.XXXXXX")
trap 'rm -rf "$moved"' EXIT
failures=0
fail() {
  echo "$1: $2" >&2
  failures=$((failures + 1))
}

# Hard links where the file system allows them: the same files under other names.
for dir in bin testbin bench; do
  [ -d "$build/$dir" ] || continue
  cp -al "$build/$dir" "$moved/$dir" 2>/dev/null || { rm -rf "${moved:?}/$dir" && cp -a "$build/$dir" "$moved/$dir"; }
done
cwd="$moved/cwd"
mkdir "$cwd"
stdcxx=$(ldd "$moved/bin/textrunner" | sed -n 's/^\s*libstdc++\.so\.6 => \(\/[^ ]*\).*/\1/p')
[ -n "$stdcxx" ] && cp "$stdcxx" "$cwd/libstdc++.so.6"
for library in "$build"/bin/lib*.so; do
  ln -s "$library" "$cwd/$(basename "$library")"
done

checked=0
while IFS= read -r file; do
  case "$file" in
    "$build"/bin/* | "$build"/testbin/* | "$build"/bench/*) ;;
    *) continue ;;
  esac
  copy="$moved/${file#"$build"/}"
  [ -f "$copy" ] || continue
  checked=$((checked + 1))
  listing=$(cd "$cwd" && ldd "$copy" 2>&1) || { fail "$copy" "ldd failed: $listing"; continue; }
  while IFS= read -r line; do
    line=${line#"${line%%[![:space:]]*}"}
    name=${line%% *}
    case "$line" in
      *"=> not found"*) fail "$copy" "$name not found" ;;
      *" => "*)
        path=${line#* => }
        path=${path%% (*}
        case "$path" in
          "$cwd"/*) fail "$copy" "$name loaded from the working directory" ;;
          "$moved"/*) ;;
          "$build"/*) fail "$copy" "$name loaded from the original tree: $path" ;;
          /*) [ -e "$moved/bin/$name" ] && fail "$copy" "$name loaded from $path, not from the copy" ;;
          *) fail "$copy" "$name loaded by a relative path: $path" ;;
        esac
        ;;
      linux-vdso.so.* | /* | "statically linked") ;;
      *) fail "$copy" "$name loaded by a relative path (the working directory)" ;;
    esac
  done <<<"$listing"
done <"$build/elf_files.txt"
[ "$checked" -ge 10 ] || fail "$moved" "only $checked files copied and checked"

# And the copied program runs from there.
output=$(cd "$cwd" && "$moved/bin/textrunner" -h 2>&1)
grep -q '^USAGE: textrunner' <<<"$output" || fail "$moved/bin/textrunner" "-h did not run: $output"

echo "$checked files checked, $failures problems"
[ "$failures" -eq 0 ]
