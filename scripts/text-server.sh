# The text server of one build tree, for scripts that use the tree's adapters:
# sourced by scripts/run and the README walkthrough's test. Each stops the
# server at its end only when it started it: a monitor or server of the tree
# that ran before stays, and "watchsvc -kill" ends only the tree's own server.

# True while a monitor or text server of the build tree <dir> runs.
# (The paths reach awk through its environment: on its command line they
# would match awk itself.)
orvoqel_text_server_runs() {
  ps -u "$(id -u)" -o args= |
    MONITOR="$1/bin/watchsvc" SERVER=" $1/lib/java/orvoqel_zodezod.jar:" awk '
      index($0, ENVIRON["MONITOR"]) == 1 || index($0, ENVIRON["SERVER"]) > 0 { found = 1 }
      END { exit !found }'
}

# Stops the text server of the build tree <dir>.
orvoqel_text_server_stop() {
  "$1/bin/watchsvc" -kill >/dev/null 2>&1 || true
}
