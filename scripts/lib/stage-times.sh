# Sourced by the build and test scripts: `stage NAME COMMAND...` runs a
# command and prints the wall time and the processor time (user and system,
# of every process it waited for) it took. With CRYVANE_STAGE_LOG naming a
# file, each row is also added there, and `stage_summary` prints them all:
# .ci/run shows one table of every stage of every script it ran, the figures
# a change to CI is judged by (docs/testing.md).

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
  local wall0 cpu0 wall1 cpu1 status=0 row
  wall0=$(date +%s.%N)
  _stage_children_cpu
  cpu0=$_stage_cpu
  "$@" || status=$?
  wall1=$(date +%s.%N)
  _stage_children_cpu
  cpu1=$_stage_cpu
  row=$(awk -v n="$name" -v w0="$wall0" -v w1="$wall1" -v c0="$cpu0" -v c1="$cpu1" -v s="$status" \
    'BEGIN { printf "%-34s %6.0f s wall %7.0f s processor%s", n, w1 - w0, c1 - c0, (s == 0 ? "" : "  (failed)") }')
  echo "stage: $row"
  if [[ -n ${CRYVANE_STAGE_LOG:-} ]]; then echo "$row" >>"$CRYVANE_STAGE_LOG"; fi
  return "$status"
}

stage_summary() {
  [[ -n ${CRYVANE_STAGE_LOG:-} && -s $CRYVANE_STAGE_LOG ]] || return 0
  echo "stages on $(nproc) processors:"
  sed 's/^/  /' "$CRYVANE_STAGE_LOG"
}
