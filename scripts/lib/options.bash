# SPDX-License-Identifier: MIT
# The option handling every script in scripts/ shares, sourced by each before it does
# anything: --help prints the script's header comment (from its third line to the first line
# that is not a comment) and does nothing else; any other option, or an operand a script does
# not take, is refused with exit 2. Bash alone: --help runs no other program.
#
#   source "$(dirname "$0")/lib/options.bash"
#   while [ $# -gt 0 ]; do
#     case "$1" in
#       --update) update=1 ;;        # the script's own options
#       *) common_option "$1" || break ;;
#     esac
#     shift
#   done
#   at_most_operands 1 "$@"

# usage: prints the running script's header comment.
usage() {
  local line number=0
  while IFS= read -r line; do
    number=$((number + 1))
    [ "$number" -ge 3 ] || continue
    [[ $line == "#"* ]] || break
    line="${line#\#}"
    printf '%s\n' "${line# }"
  done <"$0"
}

# common_option ARGUMENT: --help, or the refusal of an unknown option. Returns 1 when
# ARGUMENT is no option, so the caller's operands start there.
common_option() {
  case "$1" in
    -h | --help) usage; exit 0 ;;
    -*) echo "${0##*/}: unknown option $1 (--help prints the usage)" >&2; exit 2 ;;
    *) return 1 ;;
  esac
}

# at_most_operands N OPERAND...: refuses more than N operands.
at_most_operands() {
  local most="$1"
  shift
  [ $# -le "$most" ] ||
    { echo "${0##*/}: unexpected operand ${*:most+1:1} (--help prints the usage)" >&2; exit 2; }
}
