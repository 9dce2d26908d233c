# Debian packages the build and the tests need; sourced by the set-up scripts.
ORVOQEL_PACKAGES=(
  cmake g++ make pkg-config
  zlib1g-dev libmagic-dev file libcurl4-openssl-dev libsqlite3-dev libcrypt-dev
  libtidy-dev libexpat1-dev
  openjdk-17-jdk-headless libapache-poi-java libpdfbox2-java
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  libgtest-dev libgmock-dev
  libgcrypt20-dev
  libacl1-dev acl recollcmd
  nlohmann-json3-dev
)

# Installs the packages of the list that are missing (apt-get; sudo when not root).
orvoqel_install_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
