# Shared by scripts/test and scripts/demo: install the Debian packages the build needs.
KORDQ_PACKAGES="cmake g++ make pkg-config libcurl4-openssl-dev libcpp-httplib-dev libboost-json1.81-dev \
libcli11-dev googletest libgtest-dev libgmock-dev libbenchmark-dev ca-certificates openssl libssl-dev"

kordq_install_packages() {
  local missing=() p
  for p in $KORDQ_PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Configures DIR (its output kept in DIR/configure.log, shown when it fails) and builds it with
# the build's own progress lines, so that a first build of a minute or so never looks stuck.
# KORDQ_BUILD_JOBS limits the parallel jobs (default: one per processor).
kordq_build() {
  local dir=$1; shift
  local started=$SECONDS
  mkdir -p "$dir"
  echo "== Configuring $dir"
  if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir/configure.log" 2>&1; then
    cat "$dir/configure.log" >&2
    echo "Configuring $dir failed (the log above is in $dir/configure.log)" >&2
    exit 1
  fi
  local jobs=${KORDQ_BUILD_JOBS:-$(nproc)}
  echo "== Building $dir with $jobs jobs"
  cmake --build "$dir" -j"$jobs"
  echo "== Built $dir in $((SECONDS - started)) s"
}
