#!/usr/bin/env bash
# items_test.sh <scripts dir>: the table of scripts/items from a store dump
# that a fake norbadmin prints, in the caller's C locale: columns aligned by
# characters, cuts by characters, escapes undone, and every column taken from
# the store (a deleted and a changed file show what was imported).
source "$(dirname "$0")/harness.sh"

# scripts/items takes build/bin/norbadmin of the current directory.
mkdir -p "$work/build/bin" "$work/docs"
cat >"$work/build/bin/norbadmin" <<'SH'
#!/bin/bash
[ "$1 $2" = "dump IMPORT" ] && cat "$FAKE_DUMP"
SH
chmod +x "$work/build/bin/norbadmin"
export FAKE_DUMP="$work/dump.txt"

long_title=$(printf 'ä%.0s' $(seq 30))
long_text=$(printf 'é%.0s' $(seq 70))
deleted="$work/docs/Übersicht für Jürgen.txt"
changed="$work/docs/a.txt"
# The changed file is on disk, larger and newer than what was imported.
head -c 5000 /dev/zero >"$changed"
# record <id> <date> <time> <title> <text>: one record as norbadmin dumps it.
record() {
  printf 'record 1 %048d (1 parts)\n  head\n    I_ID\n      1: %s\n' 0 "$1"
  if [ -n "$2" ]; then printf '    I_TIMESTAMP_D\n      1: %s\n    I_TIMESTAMP_T\n      1: %s\n' "$2" "$3"; fi
  printf '  part 1\n    V_ID\n      1: content\n'
  if [ -n "$4" ]; then printf '    X_TITLE\n      1: %s\n' "$4"; fi
  printf '    X_TEXT\n      1: %s\n' "$5"
}
{
  record "$deleted" 2024-02-03 09:08:07 'Grüße' 'Straße\n\nund   Maß'
  record "$changed" 2024-02-04 10:00:00 '' 'back\\slash\x09tab'
  record "$work/docs/long.txt" 2024-02-05 11:00:00 "$long_title" "$long_text"
  record "$work/docs/untimed.txt" '' '' 'Untimed' 'no time'
} >"$FAKE_DUMP"

out=$(cd "$work" && LC_ALL=C LANG=C "$scripts/items" IMPORT 2>&1)
status=$?
[ "$status" = 0 ] || fail "scripts/items ended with $status: $out"
export LC_ALL=C.UTF-8
mapfile -t lines <<<"$out"
[ ${#lines[@]} = 5 ] || fail "a header and four rows expected, got: $out"

# row <number> <expected line>
expect_row() {
  [ "${lines[$1]}" = "$2" ] || fail "row $1: expected [$2], got [${lines[$1]}]"
}
# Every line has its columns at the same character offsets: the id column is
# as wide as the longest id (the header's first column is "id").
id_width=2
for id in "$deleted" "$changed" "$work/docs/long.txt" "$work/docs/untimed.txt"; do
  if [ ${#id} -gt "$id_width" ]; then id_width=${#id}; fi
done
pad() { printf '%s%*s' "$1" $(($2 - ${#1})) ''; }
expect_row 0 "$(pad id "$id_width") $(pad modified 19)  $(pad title 24) text"
expect_row 1 "$(pad "$deleted" "$id_width") 2024-02-03 09:08:07  $(pad 'Grüße' 24) Straße und Maß..."
expect_row 2 "$(pad "$changed" "$id_width") 2024-02-04 10:00:00  $(pad - 24) back\\slash tab..."
expect_row 3 "$(pad "$work/docs/long.txt" "$id_width") 2024-02-05 11:00:00  ${long_title:0:24} ${long_text:0:60}..."
expect_row 4 "$(pad "$work/docs/untimed.txt" "$id_width") $(pad - 19)  $(pad Untimed 24) no time..."

# An empty store: the header alone.
: >"$FAKE_DUMP"
out=$(cd "$work" && "$scripts/items" IMPORT 2>&1)
[ "$out" = "id modified  title                    text" ] || fail "empty store: got [$out]"

finish scripts/items
