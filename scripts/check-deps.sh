#!/usr/bin/env bash
# Proves that scripts/install-deps.sh names every Debian package the build,
# the tests, run.sh and the services use, so that a package installed by hand
# on this machine cannot hide a missing line. Run after a build.
#
# What counts as used:
#   - every header the compiler read (ninja's dependency records),
#   - every library a link uses and every tool and pkg-config module CMake
#     found,
#   - every program or loadable module the sources name (a command word in a
#     script, a string in the code) that only a package outside the list has,
#   - every absolute path to a system program or library the sources name.
# What counts as installed: the list, everything it depends on (the installed
# packages' own Depends and Pre-Depends, alternatives included), and the
# packages of every Debian base system (Essential: yes, Priority: required).
# The check also refuses paths into a user's or a build machine's folders.
#
# Usage: scripts/check-deps.sh [build-dir]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[[ -f $build/build.ninja && -f $build/CMakeCache.txt ]] || {
  echo "check-deps: no configured build in $build: build first (scripts/build.sh $build)" >&2
  exit 2
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "check-deps: $*" >&2
  failed=1
}

# The list, each package once.
scripts/install-deps.sh --list | sort > "$work/listed"
dupes=$(uniq -d "$work/listed")
[[ -z $dupes ]] || fail "install-deps.sh names these packages more than once: $(echo $dupes)"
sort -u -o "$work/listed" "$work/listed"
not_installed=$(comm -23 "$work/listed" <(dpkg-query -W -f='${Package}\n' | sort -u))
[[ -z $not_installed ]] || fail "listed but not installed (run scripts/install-deps.sh): $(echo $not_installed)"

# The closure over the installed packages' dependency fields. A virtual name
# stands for every installed package that provides it.
dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Essential}\t${Priority}\t${Provides}\t${Pre-Depends}, ${Depends}\n' |
  awk -F'\t' '$1 ~ /^ii/' > "$work/installed"
awk -F'\t' '$3 == "yes" || $4 == "required" { print $2 }' "$work/installed" > "$work/roots"
cat "$work/listed" >> "$work/roots"
awk -F'\t' '
  function names(field, out,    n, parts, i, name) {
    gsub(/\([^)]*\)/, "", field)
    n = split(field, parts, /[,|]/)
    for (i = 1; i <= n; i++) {
      name = parts[i]
      gsub(/[ \t]|:any|:amd64|:native/, "", name)
      if (name != "") out[name] = 1
    }
  }
  FNR == NR { roots[$1] = 1; next }
  {
    pkg = $2
    split("", p); names($5, p)
    for (v in p) provided[v] = provided[v] " " pkg
    deps[pkg] = $6
  }
  END {
    for (r in roots) queue[++tail] = r
    while (head < tail) {
      name = queue[++head]
      if (name in done) continue
      done[name] = 1
      if (name in deps) print name
      cnt = split(provided[name], prov, " ")
      for (i = 1; i <= cnt; i++) if (!(prov[i] in done)) queue[++tail] = prov[i]
      split("", d); names(deps[name], d)
      for (x in d) if (!(x in done)) queue[++tail] = x
    }
  }' "$work/roots" "$work/installed" | sort -u > "$work/closure"

# Maps file paths (stdin) to "package<TAB>path" for files some package owns.
owners() {
  { sort -u | xargs -r -d '\n' dpkg -S 2>/dev/null || true; } | awk -F': ' '{ n = split($1, p, /, /); for (i = 1; i <= n; i++) { sub(/:.*/, "", p[i]); print p[i] "\t" $2 } }'
}
report_outside() {  # $1: what was used; stdin: "package<TAB>path"
  local outside
  outside=$(sort -u | awk -F'\t' 'FNR == NR { in_closure[$1] = 1; next } !($1 in in_closure)' "$work/closure" - )
  if [[ -n $outside ]]; then
    fail "$1 of packages that install-deps.sh does not install: $(cut -f1 <<<"$outside" | sort -u | xargs)"
    sed 's/^/    /' <<<"$outside" | head -n 20 >&2
  fi
}

# Headers, libraries, CMake package folders, pkg-config modules.
{
  ninja -C "$build" -t deps 2>/dev/null | awk '/^    \/usr\// { print $1 }'
  # CMake's tools and modules; of the libraries it probed, those a link uses
  # (an optional probe that found a library nothing links does not count).
  ninja -C "$build" -t commands 2>/dev/null > "$work/commands"
  grep -hE '^[A-Za-z0-9_.+-]+:(FILE)?PATH=/usr/' "$build/CMakeCache.txt" | cut -d= -f2- | tr ';' '\n' |
    while read -r path; do
      if [[ ! $path =~ \.(so|a)(\.[0-9.]+)?$ ]] || grep -qF -- "$path" "$work/commands"; then echo "$path"; fi
    done
  grep -oE '(^| )/usr/[^ ]+\.(so|a)(\.[0-9.]+)?( |$)' "$work/commands" | tr -d ' '
  grep -oE '(^| )-l[A-Za-z0-9_+-]+' "$work/commands" | sed 's/.*-l//' | sort -u |
    while read -r lib; do ls /usr/lib/x86_64-linux-gnu/lib"$lib".so /usr/lib/x86_64-linux-gnu/lib"$lib".a 2>/dev/null | head -n 1 || true; done
  git ls-files -z -- '*CMakeLists.txt' '*.cmake' | xargs -0 -r grep -hoE 'pkg_check_modules\([^)]*\)' |
    sed -E 's/pkg_check_modules\(//; s/\)//' | tr ' ' '\n' | grep -vE '^([A-Z0-9_]+|REQUIRED|QUIET|IMPORTED_TARGET|GLOBAL|)$' |
    xargs -r -n1 pkg-config --path 2>/dev/null
} | grep '^/' | sort -u > "$work/build-paths"
# Files only: a folder such as /usr/include belongs to many packages.
{ cat "$work/build-paths"; xargs -r -d '\n' readlink -f < "$work/build-paths" 2>/dev/null || true; } |
  while read -r path; do if [[ -f $path ]]; then echo "$path"; fi; done | owners > "$work/build-used"
report_outside "the build used headers, libraries or modules" < "$work/build-used"

# Programs and loadable modules the sources start or load: the command words
# of the scripts; in the code, the first word of an argument list or of a
# command line, the names handed to a tool look-up or an exec, and the shared
# objects named. Each must come from a package of the closure when any
# package has it.
dpkglist() { cat "/var/lib/dpkg/info/$1.list" "/var/lib/dpkg/info/$1:amd64.list" 2>/dev/null || true; }
runnable() { { grep -E '^/(usr/)?s?bin/[^/]+$|\.so(\.[0-9]+)*$' || true; } | sed 's#.*/##' | sort -u; }
while read -r pkg; do dpkglist "$pkg"; done < "$work/closure" | runnable > "$work/closure-names"
awk -F'\t' '{ print $2 }' "$work/installed" | sort -u | comm -23 - "$work/closure" > "$work/outside"
while read -r pkg; do dpkglist "$pkg" | runnable | sed "s/\$/\t$pkg/"; done < "$work/outside" |
  awk -F'\t' 'FNR == NR { have[$1] = 1; next } !($1 in have)' "$work/closure-names" - | sort -u > "$work/outside-names"
# Started only where the machine has them, and said so where they are used.
optional=(
  loginctl  # run.sh: the caller's graphical sessions, where logind runs
  sudo      # install-deps.sh and run.sh's advice: how a user who is not root becomes root
)
{
  # Comments and quoted texts without a substitution in them are no commands.
  git ls-files -z -- '*.sh' '.ci/*' | xargs -0 -r cat | sed -E 's/(^|[[:space:]])#.*//; s/"[^"$`]*"//g'"; s/'[^']*'//g" |
    sed -E 's/(\|\||&&|[|;(`]|\$\(|\b(then|do|else|exec|!) )/\n/g; s/\b(sudo|timeout) /\n\1\n/g' |
    sed -E 's/^[[:space:]]*([A-Za-z_][A-Za-z0-9_]*=[^[:space:]]*[[:space:]]+)*//' | awk '{ print $1 }'
  git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r grep -hoE \
    '\{ *"[a-z][A-Za-z0-9_.+-]*" *, *"|\b(FindTool|FindProgram|ToolPath|exec[lv]p|posix_spawnp)\( *"[^"]+"|"[a-z][a-z0-9_.+-]* -[^"]*"|"[A-Za-z0-9_.+-]+\.so(\.[0-9]+)*"' |
    sed -E 's/.*"([^" ]+).*/\1/; s/.*"([^" ]+)$/\1/'
} | grep -E '^[A-Za-z0-9_.+-]+$' | sort -u | comm -23 - <(printf '%s\n' "${optional[@]}" | sort -u) > "$work/started"
awk -F'\t' 'FNR == NR { started[$1] = 1; next } ($1 in started) { print $2 "\t" $1 }' "$work/started" "$work/outside-names" |
  report_outside "the sources start or load programs or modules"

# Absolute paths to system programs and libraries must be made by a package
# of the closure; none may point into a user's or a build machine's folders.
# (Tests name paths that exist nowhere on purpose: only paths that exist are
# checked for their package.)
git ls-files -z -- '*.cpp' '*.h' '*.sh' '.ci/*' '*.cmake' '*CMakeLists.txt' | xargs -0 -r grep -hoE '"(/usr)?/s?bin/[A-Za-z0-9_.+-]+"|"/usr/lib/[^" \\]+\.so[^" \\]*"' |
  tr -d '"' | sort -u | while read -r path; do if [[ -e $path ]]; then echo "$path"; fi; done | owners |
  grep -v '^diversion by' | report_outside "the sources name programs"
foreign=$(git ls-files -z -- ':!docs' ':!*.md' | xargs -0 -r grep -nIE '"(/work|/home|/root)/[^"]*/(build[^/"]*|dist|bin)/[^"]*"' 2>/dev/null | head -n 5 || true)
[[ -z $foreign ]] || fail "the sources name folders of one machine (look programs up on PATH or by the installed path):"$'\n'"$foreign"

if [[ $failed -ne 0 ]]; then
  echo "check-deps: add the packages to scripts/install-deps.sh" >&2
  exit 1
fi
echo "check-deps: every package used is installed by scripts/install-deps.sh ($(wc -l < "$work/listed") listed, $(wc -l < "$work/closure") with their dependencies and the base system)"
