# What confinement.sh's cases use:
# their report lines and the checks of who may run a case. Sourced, never
# run. A check that fails sets skip_reason and returns 1; the case then
# exits with the skip status.

say() { printf '%s\n' "$*"; }
problem() { say "    FAIL: $*"; case_failed=1; }

need_root() {
  [ "$(id -u)" -eq 0 ] || { skip_reason="needs root"; return 1; }
}

# An unprivileged user, as whom read-only files really are read-only.
AS_NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups)
can_drop_to_nobody() {
  need_root || return 1
  command -v setpriv >/dev/null ||
    { skip_reason="setpriv is not installed"; return 1; }
  "${AS_NOBODY[@]}" true 2>/dev/null ||
    { skip_reason="setpriv cannot switch to uid 65534"; return 1; }
}
