# Debian packages for the project's scripts, one way everywhere. Source it:
#   . scripts/lib/packages.sh
#   ensure_packages NAME PKG...   NAME prefixes the messages (the script's name)
# A package may carry an architecture (libfoo:arm64). As root the missing ones
# are installed (apt-get update first; waits for another apt to finish);
# otherwise they are named with the command to run as root, and the call
# returns 1. Returns 0 when everything is installed.

# missing_packages PKG...: prints those not installed, one a line.
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

ensure_packages() {
  local who=$1; shift
  local missing
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "$who: missing Debian packages (${#missing[@]}): ${missing[*]}" >&2
    echo "$who: as root (for example after 'su -'), run:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    return 1
  fi
  echo "$who: installing Debian packages (${#missing[@]}): ${missing[*]}"
  local apt=(apt-get -q -o DPkg::Lock::Timeout=900)
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" update >/dev/null &&
    DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
}
