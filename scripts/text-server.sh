# The text server of one build tree, for scripts that use the tree's adapters:
# sourced by scripts/run and the README walkthrough's test. Each stops the
# server at its end only when it started it: a monitor or server of the tree
# that ran before stays, and "watchsvc -kill" ends only the tree's own server.

# True while a monitor or text server of the build tree <dir> runs under our
# own user, read from /proc: the tree's watchsvc, or a "java" with a
# "tika-server" jar on its command line whose class path begins with the
# tree's server jar (the rule of the monitor's own search).
orvoqel_text_server_runs() {
  local tree proc comm exe i found
  tree=$(cd "$1" 2>/dev/null && pwd -P) || return 1
  local -a args
  for proc in /proc/[0-9]*; do
    [ -O "$proc" ] || continue
    comm=
    read -r comm 2>/dev/null <"$proc/comm" || continue
    case $comm in
    watchsvc)
      # A rebuilt tree leaves a running monitor on the replaced file.
      exe=$(readlink "$proc/exe" 2>/dev/null) || continue
      if [ "$exe" = "$tree/bin/watchsvc" ] || [ "$exe" = "$tree/bin/watchsvc (deleted)" ]; then return 0; fi
      ;;
    java)
      mapfile -d '' args 2>/dev/null <"$proc/cmdline" || continue
      found=0
      for ((i = 1; i < ${#args[@]}; i++)); do
        if [[ ${args[i]} == *tika-server* ]]; then found=1; fi
      done
      [ "$found" = 1 ] || continue
      for ((i = 1; i + 1 < ${#args[@]}; i++)); do
        if [ "${args[i]}" = -cp ] || [ "${args[i]}" = -classpath ]; then
          [[ ${args[i + 1]} == "$tree/lib/java/orvoqel_zodezod.jar:"* ]] && return 0
          break
        fi
      done
      ;;
    esac
  done
  return 1
}

# Stops the text server of the build tree <dir>.
orvoqel_text_server_stop() {
  "$1/bin/watchsvc" -kill >/dev/null 2>&1 || true
}
