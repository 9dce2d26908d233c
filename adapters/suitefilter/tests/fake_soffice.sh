#!/bin/sh
# A stand-in for LibreOffice: takes the same arguments and behaves as
# FAKE_SOFFICE_MODE says (write, nothing, empty, garbage, hang, hangwrite,
# memory, pipe, crash). It records its arguments, HOME, TMPDIR and input in
# FAKE_SOFFICE_RECORD when set.
filter= infilter= outdir= input=
while [ $# -gt 0 ]; do
  case $1 in
    --convert-to) filter=$2; shift ;;
    --infilter=*) infilter=${1#--infilter=} ;;
    --outdir) outdir=$2; shift ;;
    -*) ;;
    *) input=$1 ;;
  esac
  shift
done
name=${input##*/}
out="$outdir/${name%.*}.${filter%%:*}"
if [ -n "${FAKE_SOFFICE_RECORD:-}" ]; then
  { echo "filter=$filter"; echo "infilter=$infilter"; echo "input=$input"; echo "home=$HOME"; echo "tmpdir=${TMPDIR:-}"; echo "output=$out"
  } >"$FAKE_SOFFICE_RECORD"
fi
echo "fake converter: $input"
echo "fake converter warning" >&2
write_page() {
  { printf '<html><head><title>fake</title></head><body><p>'; cat "$input"; printf '</p></body></html>\n'; } >"$out"
}
# Takes memory without end, as a document that inflates without bound does.
grow() {
  grown=$(head -c 1000000000 /dev/zero | tr '\000' a)
}
case ${FAKE_SOFFICE_MODE:-write} in
  write) write_page ;;
  nothing) ;;
  empty) : >"$out" ;;
  garbage) printf '\001\002<<p>>&&\000\377 report' >"$out" ;;
  hang|hangwrite)
    [ "$FAKE_SOFFICE_MODE" = hangwrite ] && write_page
    # A helper like the real converter's main process, in the same group.
    sleep 600 &
    echo "$$ $!" >"${FAKE_SOFFICE_PIDS:-/dev/null}"
    sleep 600 ;;
  memory) write_page; grow ;;
  pipe)
    # Holds a single-instance socket in FAKE_SOFFICE_SOCKET, as the real one does in /tmp.
    "$FAKE_SOFFICE_PROBE" listen "$FAKE_SOFFICE_SOCKET" &
    while [ ! -S "$FAKE_SOFFICE_SOCKET" ]; do sleep 0.05; done
    grow ;;
  crash)
    # Ends without output and leaves its socket behind, as a run that crashes.
    "$FAKE_SOFFICE_PROBE" listen "$FAKE_SOFFICE_SOCKET" &
    while [ ! -S "$FAKE_SOFFICE_SOCKET" ]; do sleep 0.05; done
    sleep 0.5
    kill -9 $!
    wait $! || true ;;
esac
exit 0
