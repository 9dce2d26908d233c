#!/bin/sh
# Makes the test documents from the flat OpenDocument samples:
#   make_documents.sh <samples dir> <output dir> [writer|calc|impress|damaged]...
# (every family without one; "damaged": the compound and OOXML documents of
# every family, which the damaged document tests cut short or damage). One
# LibreOffice run per target format, all at once, each with its own profile.
set -eu
samples=$1
out=$2
shift 2
families=${*:-writer calc impress}
mkdir -p "$out"
convert() {
  profile=$(mktemp -d)
  # Bounded far above a busy machine's pace (the test entry's time-out counts
  # on it); timeout ends the run's whole process group.
  timeout -k 10 240 soffice "-env:UserInstallation=file://$profile/p" --headless --nologo --nolockcheck \
    --convert-to "$1" --outdir "$out" "$samples/$2" >/dev/null 2>&1 || true
  rm -rf "$profile"
}
for family in $families; do
  case $family in
    writer) for format in docx doc odt rtf; do convert "$format" letter.fodt & done ;;
    calc) for format in xlsx ods; do convert "$format" ledger.fods & done ;;
    impress) for format in pptx odp; do convert "$format" deck.fodp & done ;;
    damaged)
      for format in doc docx; do convert "$format" letter.fodt & done
      for format in xls xlsx; do convert "$format" ledger.fods & done
      for format in ppt pptx; do convert "$format" deck.fodp & done
      ;;
  esac
done
wait
