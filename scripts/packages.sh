# shellcheck shell=bash disable=SC2034
# The Debian packages that Wirecask needs, by purpose, and the one function
# that installs the missing ones. Sourced by scripts/test.sh,
# scripts/run.sh and scripts/test-windows.sh.

# To build the library and the examples, and to start the throwaway server
# (scripts/testdb.sh runs python3 and openssl).
RUN_PACKAGES=(build-essential cmake ninja-build zlib1g-dev libssl-dev openssl python3)
# The demo window.
WINDOW_PACKAGES=(qt6-base-dev libgl-dev)
# The test suites, the sanitizer build, the package check (and its Asio
# example: standalone Asio, header only) and the fuzzers.
TEST_PACKAGES=(pkgconf libgtest-dev googletest clang-14 libclang-rt-14-dev libasio-dev)
# The server alone, never a client package; no recommends, to be sure.
SERVER_PACKAGES=(mariadb-server-core)
# The Windows build and its tests under Wine (scripts/test-windows.sh), with
# the examples built by pkg-config and make too; the i386 architecture must
# be added before wine32 can be installed.
WINDOWS_PACKAGES=(cmake ninja-build make pkgconf openssl g++-mingw-w64-i686 mingw-w64-i686-dev libz-mingw-w64-dev
                  googletest wine wine32)
# Installed without recommends: the server, and mingw and Wine, whose
# recommends are a desktop's worth of packages the tests do not use.
LEAN_PACKAGES=("${SERVER_PACKAGES[@]}" g++-mingw-w64-i686 mingw-w64-i686-dev libz-mingw-w64-dev wine wine32)

# missing_from PACKAGE...: prints those of the packages that are not installed.
missing_from() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

# install_missing WHO PACKAGE...: installs those of the packages that are not
# installed yet (those of LEAN_PACKAGES without recommends). Only root may: for another
# user it names the missing packages and fails. WHO names the caller in its
# messages.
install_missing() {
  local who=$1
  shift
  command -v dpkg-query >/dev/null || { echo "$who: not a Debian system; install by hand: $*" >&2; return 1; }
  local p plain=() lean=()
  for p in $(missing_from "$@"); do
    if [[ " ${LEAN_PACKAGES[*]} " == *" $p "* ]]; then lean+=("$p"); else plain+=("$p"); fi
  done
  ((${#plain[@]} + ${#lean[@]})) || return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "$who: missing packages (install as root): ${plain[*]} ${lean[*]}" >&2
    return 1
  fi
  printf '\n==> %s\n' "installing: ${plain[*]} ${lean[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_update || return 1
  if ((${#plain[@]})); then apt_get install -y "${plain[@]}" || return 1; fi
  if ((${#lean[@]})); then apt_get install -y --no-install-recommends "${lean[@]}" || return 1; fi
}

# How long apt-get waits for the package system's locks that another install
# holds (two of the project's scripts started together), in seconds.
APT_LOCK_WAIT=${APT_LOCK_WAIT:-900}

# apt_get ARG...: apt-get that waits for the package system's lock instead
# of failing.
apt_get() {
  apt-get -o DPkg::Lock::Timeout="$APT_LOCK_WAIT" "$@" </dev/null
}

# apt_update: apt-get update, which waits for no lock (apt 2.6 takes the
# lists' lock without DPkg::Lock::Timeout): tried again while another
# update holds it, up to APT_LOCK_WAIT seconds.
apt_update() {
  local waited=0 errors
  while :; do
    { errors=$(apt-get update </dev/null 2>&1 1>&3); } 3>&1 && return 0
    if [[ $errors != *"Could not get lock"* ]] || ((waited >= APT_LOCK_WAIT)); then
      echo "$errors" >&2
      return 1
    fi
    sleep 5
    waited=$((waited + 5))
  done
}

# The command line of a script that installs what it needs: --deps-only
# (sets deps_only=1), -h/--help (prints the comment that opens `script`, the usage),
# anything else is refused with exit status 2.
parse_install_args() {
  local script=$1
  shift
  deps_only=0
  local arg
  for arg in "$@"; do
    case $arg in
      --deps-only) deps_only=1 ;;
      -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$script"; exit 0 ;;
      *) echo "$(basename "$script"): unknown option $arg" >&2; exit 2 ;;
    esac
  done
}
