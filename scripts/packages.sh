# Debian packages the build, the tests, the benchmarks and the scripts need;
# sourced by the set-up scripts.
ORVOQEL_PACKAGES=(
  cmake g++ make pkg-config
  zlib1g-dev libmagic-dev file libcurl4-openssl-dev libsqlite3-dev libcrypt-dev
  libtidy-dev libexpat1-dev
  openjdk-17-jdk-headless libapache-poi-java libpdfbox2-java
  libgtest-dev
  libgcrypt20-dev
  libacl1-dev acl recollcmd
  # scripts/fuzz-filetype: clang only recommends its libFuzzer runtime, and
  # recommends are not installed.
  clang libclang-rt-14-dev
  # scripts/check-format, run by the tests.
  clang-format
  # The textrunner benchmark's peer.
  curl
  # The JSON parser benchmark's peer.
  nlohmann-json3-dev
)

# True when the Debian package is installed.
orvoqel_package_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# LibreOffice: the components of a full installation where there is one;
# otherwise the headless ones, which conflict with the full ones and would
# replace them.
if orvoqel_package_installed libreoffice-core; then
  ORVOQEL_PACKAGES+=(libreoffice-writer libreoffice-calc libreoffice-impress)
else
  ORVOQEL_PACKAGES+=(libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui)
fi

# Installs the packages of the list that are missing (apt-get; sudo when not root).
orvoqel_install_packages() {
  local missing=()
  local p
  for p in "$@"; do
    orvoqel_package_installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "These Debian packages are missing: ${missing[*]}" >&2
      echo "Installing them needs root, and sudo is not installed: run this as root once," \
        "or install them as root with: apt-get install ${missing[*]}" >&2
      return 1
    fi
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
