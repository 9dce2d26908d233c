#!/bin/sh
# Converts an RTF document to HTML with LibreOffice:
#   wordToHTML.sh <input> <output>
# LibreOffice (the program in ORVOQEL_SOFFICE, which richfilter takes from the
# registry store as suitefilter does; else /usr/bin/soffice) runs headless
# with a private profile in a work directory beside the output; the directory
# is removed afterwards.
set -u
if [ $# -ne 2 ]; then
  echo "usage: wordToHTML.sh <input> <output>" >&2
  exit 2
fi
input=$1
output=$2
case $input in
  /*) ;;
  *) input=$(pwd)/$input ;;
esac
soffice=${ORVOQEL_SOFFICE:-/usr/bin/soffice}
work=$(mktemp -d "$(dirname -- "$output")/wordToHTML.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
mkdir -- "$work/out" || exit 1
# The profile location is a file URL.
profile=$(printf '%s/profile' "$work" | sed 's/%/%25/g; s/ /%20/g; s/#/%23/g; s/?/%3F/g')
"$soffice" "-env:UserInstallation=file://$profile" --headless --nologo --nolockcheck \
  --convert-to html:HTML:EmbedImages --outdir "$work/out" "$input"
name=${input##*/}
result=$work/out/${name%.*}.html
if [ ! -f "$result" ]; then
  echo "wordToHTML.sh: LibreOffice wrote no HTML for $1" >&2
  exit 1
fi
mv -f -- "$result" "$output"
