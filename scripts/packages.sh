# Sourced by scripts/test.sh and scripts/windows.sh: the packages of
# scripts/test-packages.txt, and their installation.

test_package_list=$(dirname "${BASH_SOURCE[0]}")/test-packages.txt

# test_packages [TAG]: the packages of the list, or only those marked TAG.
test_packages() {
  sed 's/#.*//' "$test_package_list" |
    awk -v tag="${1:-}" 'NF { for (i = 2; i <= NF; i++) if ($i == tag) break
                              if (tag == "" || i <= NF) print $1 }'
}

# install_missing WHAT [APT_OPTION...] -- PACKAGE...: as root, installs the
# packages that are not installed yet; otherwise names the install line
# ("WHAT needs: ...") and exits.
install_missing() {
  local what=$1 options=() missing=() package
  shift
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "$what needs: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${options[@]}" "${missing[@]}"
}
