#!/usr/bin/env bash
# Runs the command blocks of README.md's "Importing a folder of your own" as
# they are written, in a scratch home whose folder holds three documents,
# from a directory where "build" is a private copy of the build tree (its own
# text server port, lock and runtime directory, data area and registry, made
# by testinstall), so no other installation's server or lock takes part;
# then checks what they left: the imported items, the highlighted page and
# the watcher's line.
# Usage: readme_walkthrough.sh <source tree> <build tree> <testinstall program>
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd -P)
testinstall=$3
scratch=$(mktemp -d)
tree=$scratch/build
runner=
source "$source_dir/scripts/text-server.sh"
cleanup() {
  # The walkthrough's own group: a watcher left by a failed step goes too.
  if [ -n "$runner" ]; then kill -- "-$runner" 2>/dev/null || true; fi
  # The private tree's monitor and server, and any program of the tree left.
  if [ -s "$scratch/environment.sh" ]; then
    (source "$scratch/environment.sh" && orvoqel_text_server_stop "$tree")
  fi
  ps -u "$(id -u)" -o pid=,args= | TREE="$tree/" awk '
    { args = substr($0, index($0, $2)) }
    index(args, ENVIRON["TREE"]) == 1 || index(args, " " ENVIRON["TREE"]) > 0 { print $1 }' |
    while read -r pid; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

"$testinstall" "$build_dir" "$tree" >"$scratch/environment.sh"
awk '/^## Importing a folder of your own$/ {s = 1; next} s && /^## / {exit} s && /^    / {print substr($0, 5)}' \
  "$source_dir/README.md" >"$scratch/walkthrough.sh"
if [ ! -s "$scratch/walkthrough.sh" ]; then
  echo "README.md has no command blocks under \"Importing a folder of your own\""
  exit 1
fi

home=$scratch/home
docs=$home/Documents
mkdir -p "$docs"
# README's commands run from the top of the source tree: scripts/ is its own.
ln -s "$source_dir/scripts" "$scratch/scripts"
cp "$source_dir/samples/checklist.txt" "$source_dir/samples/notice.html" "$docs/"
# A name of more bytes than characters: the table aligns it by characters.
wide="Übersicht für Jürgen.txt"
cp "$source_dir/samples/checklist.txt" "$docs/$wide"
timeout -k 10 240 soffice --headless --norestore "-env:UserInstallation=file://$scratch/profile" \
  --convert-to docx --outdir "$docs" "$source_dir/samples/letter.fodt" >/dev/null 2>&1
test -s "$docs/letter.docx"
# The user's folder as it was: the walkthrough only reads it.
folder_before=$(cd "$docs" && find . -printf '%p %s %T@\n' | sort)

cd "$scratch"
HOME="$home" setsid bash -euo pipefail -c 'source "$1" && source "$2"' walkthrough \
  "$scratch/environment.sh" "$scratch/walkthrough.sh" >"$scratch/out.txt" 2>&1 &
runner=$!
status=0
wait "$runner" || status=$?
cat "$scratch/out.txt"
if [ "$status" != 0 ]; then
  echo "FAILED: the walkthrough ended with $status"
  exit 1
fi
runner=
# The conversions went through the tree's own server, which stays for later ones.
if ! ps -u "$(id -u)" -o args= |
  SERVER=" $tree/lib/java/orvoqel_zodezod.jar:" awk 'index($0, ENVIRON["SERVER"]) > 0 { found = 1 } END { exit !found }'; then
  echo "FAILED: the text server of the walkthrough's own installation did not start"
  exit 1
fi

failed=0
check() {
  if ! grep -q -- "$2" "$3"; then
    echo "FAILED: $1"
    failed=1
  fi
}
# Every file of the folder imported, with its text, in the items table.
for name in checklist.txt letter.docx notice.html "$wide"; do check "$name imported" "\\] $docs/$name\$" "$scratch/out.txt"; done
check "the items table" "^$docs/letter.docx  *[0-9-]* [0-9:]*  .*Dear reader" "$scratch/out.txt"
# Each row of the table has the stored modification time at the same
# character column: the count of rows and the column, once.
columns=$(
  export LC_ALL=C.UTF-8
  while IFS= read -r line; do
    if [[ $line =~ ^(.*)\ [0-9-]{10}\ [0-9:]{8}\ \  ]]; then echo "${#BASH_REMATCH[1]}"; fi
  done <"$scratch/out.txt" | sort | uniq -c
)
if [ "$(wc -l <<<"$columns")" != 1 ] || [ "$(awk '{print $1}' <<<"$columns")" != 4 ]; then
  echo "FAILED: the items table's rows are not aligned by characters: $columns"
  failed=1
fi
check "the title of notice.html in the table" "^$docs/notice.html .*Opening hours notice" "$scratch/out.txt"
check "a highlighted hit" 'bold;">quarter</span>' "$home/orvoqel/mydoc.html"
# The quiet outcome carries no archive.
check "the quiet outcome" '"vyk_data_length":[1-9]' "$scratch/out.txt"
if grep -q '"vyk_data":' "$scratch/out.txt"; then
  echo "FAILED: norbhost -quiet printed the archive"
  failed=1
fi
# The watcher stored the note of its own folder and removed it again.
check "the watcher's line" "^\\[MOD\\] $home/orvoqel/watched/note.txt\$" "$home/orvoqel/watch.txt"
check "the watcher's deletion" "^\\[DEL\\] $home/orvoqel/watched/note.txt\$" "$home/orvoqel/watch.txt"
if [ -e "$home/orvoqel/watched/note.txt" ]; then
  echo "FAILED: the watch example left its note behind"
  failed=1
fi
if [ "$(cd "$docs" && find . -printf '%p %s %T@\n' | sort)" != "$folder_before" ]; then
  echo "FAILED: the walkthrough changed the user's folder"
  failed=1
fi

# Pasted a second time into the same $work, the section works again: the
# same account logs in, nothing is imported twice, the watcher reports anew.
HOME="$home" setsid bash -euo pipefail -c 'source "$1" && source "$2"' walkthrough \
  "$scratch/environment.sh" "$scratch/walkthrough.sh" >"$scratch/out2.txt" 2>&1 &
runner=$!
status=0
wait "$runner" || status=$?
runner=
if [ "$status" != 0 ]; then
  cat "$scratch/out2.txt"
  echo "FAILED: the walkthrough pasted a second time ended with $status"
  exit 1
fi
if grep -q "^\\[MOD\\] $docs/" "$scratch/out2.txt"; then
  echo "FAILED: the second paste imported unchanged files again"
  failed=1
fi
check "the items table after the second paste" "^$docs/letter.docx  *[0-9-]* [0-9:]*  .*Dear reader" "$scratch/out2.txt"
check "the watcher's deletion after the second paste" "^\\[DEL\\] $home/orvoqel/watched/note.txt\$" "$home/orvoqel/watch.txt"

# Pasted a third time, as into an interactive shell (no stop at a failed
# command), with the home as the folder, so that $work lies inside it, a
# document that does not convert to HTML, and the text server on a port of
# its own, as a second user of the tree sets it (the tree's server stopped
# first): no data source takes the folder, the conversion leaves no page and
# says why, and the document's text comes from a server on that port.
listens() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
own_port=
for candidate in $(shuf -i 20000-60999 -n 50); do
  if ! listens "$candidate"; then own_port=$candidate && break; fi
done
tree_port=$(sed -n 's/^TikaServerPort=//p' "$tree/conf/nopa.d/tikaserver.conf")
(source "$scratch/environment.sh" && orvoqel_text_server_stop "$tree")
sed -e '1s|^docs=\$HOME/Documents doc=\$HOME/Documents/letter.docx |docs=$HOME doc=$HOME/Documents/notice.html |' \
  -e "2s|^work=\\\$HOME/orvoqel port=9998\$|work=\\\$HOME/orvoqel port=$own_port|" \
  "$scratch/walkthrough.sh" >"$scratch/walkthrough3.sh"
if [ -z "$own_port" ] || [ -z "$tree_port" ] || [ "$(diff "$scratch/walkthrough.sh" "$scratch/walkthrough3.sh" | grep -c '^>')" != 2 ]; then
  echo "FAILED: the section's first lines are not the ones this test changes (or no free port was found)"
  exit 1
fi
HOME="$home" setsid bash -c 'source "$1" && source "$2"' walkthrough \
  "$scratch/environment.sh" "$scratch/walkthrough3.sh" >"$scratch/out3.txt" 2>&1 &
runner=$!
wait "$runner" || true
runner=
check "the refusal of a work folder inside the folder" "^$home/orvoqel lies inside $home: " "$scratch/out3.txt"
# The only file of the work folder that is stored is the watcher's note.
if grep -v "^\\[[A-Z]*\\] $home/orvoqel/watched/note.txt\$" "$scratch/out3.txt" |
  grep -q "^\\[MOD\\] $home/orvoqel/\|^$home/orvoqel/"; then
  cat "$scratch/out3.txt"
  echo "FAILED: the import took the files of its own work folder"
  failed=1
fi
check "the failed conversion's message" '^No HTML page, the call failed: .*notice.html' "$scratch/out3.txt"
if ! listens "$own_port" || listens "$tree_port"; then
  echo "FAILED: the text server does not listen on the port set in the section ($own_port) alone"
  failed=1
fi
if ! NORBRTL_DATA_AREA="$home/orvoqel/area" "$tree/bin/norbadmin" dump DOCUMENTS | grep -q "Opening hours"; then
  echo "FAILED: the document got no text from the text server on port $own_port"
  failed=1
fi
if [ -e "$home/orvoqel/mydoc.html" ] || [ -e "$home/orvoqel/mydoc.mht" ]; then
  echo "FAILED: the failed conversion left the page of an earlier one"
  failed=1
fi
if [ "$(cd "$docs" && find . -printf '%p %s %T@\n' | sort)" != "$folder_before" ]; then
  echo "FAILED: the third paste changed the user's folder"
  failed=1
fi
exit $failed
