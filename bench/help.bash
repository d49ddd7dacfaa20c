# Sourced by the benchmark scripts: `helpIfAsked "$0" "${1:-}"` prints the
# script's opening comment (its lines from the second to the first that is
# not a comment, without the "# ") and exits when the argument is --help or
# -h, and does nothing otherwise.
helpIfAsked() {
  case $2 in
    --help | -h)
      awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$1"
      exit 0
      ;;
  esac
}
