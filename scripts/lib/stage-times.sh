# Sourced by .ci/run: `stage NAME COMMAND...` runs a command and prints the
# wall time and the processor time (user and system, of every process it
# waited for) that it took; `stage_summary` prints the table of all stages.
# The figures are what a change to CI is judged by (docs/testing.md).

_stage_rows=()

# Sets _stage_cpu to the processor seconds (user and system) this shell's
# finished children have used. `times` must run in this shell, not in the
# subshell of a command substitution, whose children are its own.
_stage_children_cpu() {
  local file
  file=$(mktemp)
  times >"$file"
  # The second line holds the children's user and system time, as 1m2.345s.
  _stage_cpu=$(awk 'NR == 2 {
         t = 0
         for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
         printf "%.1f\n", t
       }' "$file")
  rm -f "$file"
}

stage() {
  local name=$1
  shift
  local wall0 cpu0 wall1 cpu1 user_sys status=0
  wall0=$(date +%s.%N)
  _stage_children_cpu
  cpu0=$_stage_cpu
  "$@" || status=$?
  wall1=$(date +%s.%N)
  _stage_children_cpu
  cpu1=$_stage_cpu
  user_sys=$(awk -v a="$cpu0" -v b="$cpu1" 'BEGIN { printf "%.0f", b - a }')
  local row
  row=$(awk -v n="$name" -v w0="$wall0" -v w1="$wall1" -v c="$user_sys" \
    'BEGIN { printf "%-28s %7.0f s wall %8.0f s processor", n, w1 - w0, c }')
  _stage_rows+=("$row")
  echo "stage: $row"
  return "$status"
}

stage_summary() {
  echo "stages ($(nproc) processors):"
  printf '  %s\n' "${_stage_rows[@]}"
}
