# The text server of one build tree, for scripts that use the tree's adapters:
# sourced by scripts/run and the README walkthrough's test. Each stops the
# server at its end only when it started it: a monitor or server of the tree
# that ran before stays, and "watchsvc -kill" ends only the tree's own server.

# True while a monitor or text server of the build tree <dir> runs (the
# tree's watchsvc answers, by the rule restfilter and the benches share).
orvoqel_text_server_runs() {
  "$1/bin/watchsvc" -status >/dev/null 2>&1
}

# Stops the text server of the build tree <dir>.
orvoqel_text_server_stop() {
  "$1/bin/watchsvc" -kill >/dev/null 2>&1 || true
}
