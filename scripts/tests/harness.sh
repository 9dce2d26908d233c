# Sourced by the script tests with the scripts directory as their first
# argument: $scripts, a scratch directory $work removed at exit, fail (which
# counts a failed check) and finish (the verdict and exit status).
set -uo pipefail
scripts=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $1" >&2
  failures=$((failures + 1))
}
# finish <what>: exits 0 when every check passed.
finish() {
  if [ "$failures" != 0 ]; then
    echo "$1: $failures failure(s)" >&2
    exit 1
  fi
  echo "$1: all checks passed"
  exit 0
}
