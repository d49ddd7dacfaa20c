# The one-line progress of scripts/run and scripts/test (sourced by both).
#
# build_progress WHAT STARTED: reads a build's output on stdin and shows only
# its progress ("[ 42%]" from Make, "[12/345]" from Ninja): "WHAT..." once
# something is really built (or at once when STARTED is 1: the caller printed
# "WHAT..." itself), on a terminal the step after it, "WHAT... done" (or
# "failed") at the end. Says nothing when nothing was built.
#
# build_failure LOG: the failing part of a build's log on stderr, the first
# errors with the lines around them (the log's end when it names none).
#
# test_progress: reads CTest's output on stdin; the passing tests become one
# line ("testing... 130/526", counting on a terminal), everything else (a
# failing test with its output, the list of failures) is shown as it comes,
# and the pass line comes last.

build_progress() {
  local tty=0
  [ -t 1 ] && tty=1
  awk -v what="$1" -v tty="$tty" -v started="$2" '
    function show(p) {
      if (!started) { printf "%s...", what; started = 1 }
      if (tty) printf "\r%s... %s ", what, p
      fflush()
    }
    /^\[ *[0-9]+%\] (Building|Linking|Generating)/ { match($0, /[0-9]+%/); show(substr($0, RSTART, RLENGTH)) }
    /^\[[0-9]+\/[0-9]+\] / { match($0, /[0-9]+\/[0-9]+/); show(substr($0, RSTART, RLENGTH)) }
    /^g?make(\[[0-9]+\])?: \*\*\*|^ninja: build stopped/ { failed = 1 }
    END {
      if (!started) exit
      # Off a terminal the line was never rewritten: only its end is added.
      if (tty) printf "\r%s... %s    \n", what, failed ? "failed" : "done"
      else printf " %s\n", failed ? "failed" : "done"
    }'
}

build_failure() {
  local pattern='error:|undefined reference|CMake Error'
  if grep -q -E "$pattern" "$1"; then
    grep -v -E '^\[ *[0-9]+%\]|^\[[0-9]+/[0-9]+\]' "$1" | grep -E -B 2 -A 8 -m 6 "$pattern" |
      head -n 60 >&2
  else
    tail -n 20 "$1" >&2
  fi
}

test_progress() {
  local tty=0
  [ -t 1 ] && tty=1
  awk -v tty="$tty" '
    function endLine() {
      if (open && tty) printf "\rtesting... %s%s    \n", done, time == "" ? "" : " in " time
      else if (open) printf " %s%s\n", done, time == "" ? "" : " in " time
      open = 0
    }
    /^ *Start +[0-9]+: / || /^Test project / || /^Internal ctest changing/ { next }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .* Passed / {
      match($0, /[0-9]+\/[0-9]+/)
      done = substr($0, RSTART, RLENGTH)
      if (!open) { printf "testing..."; open = 1 }
      if (tty) printf "\rtesting... %s ", done
      fflush()
      next
    }
    /^Total Test time/ { sub(/^Total Test time \(real\) = */, ""); time = $0; next }
    /tests passed, [0-9]+ tests? failed out of/ { pass = $0; next }
    /^$/ { next }
    { endLine(); print; fflush() }
    END {
      endLine()
      if (pass != "") print pass
    }'
}
