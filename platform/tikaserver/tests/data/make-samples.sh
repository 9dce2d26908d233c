#!/bin/sh
# Remakes the sample documents of this folder from their flat OpenDocument sources with
# LibreOffice. The .ppt is not kept here (it is large); the tests make it themselves.
set -eu
cd "$(dirname "$0")"
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
convert() {
    soffice --headless --convert-to "$1" --outdir . "-env:UserInstallation=file://$profile" "$2"
}
for f in odt docx doc rtf pdf; do convert "$f" sample-text.fodt; done
for f in ods xlsx xls; do convert "$f" sample-sheet.fods; done
for f in odp pptx; do convert "$f" sample-slides.fodp; done
