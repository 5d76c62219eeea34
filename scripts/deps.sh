# Installs the Debian packages named in the arguments that are not installed yet.
# Sourced by the build scripts; uses sudo when not running as root.
quorvane_install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq || return 1
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building and running the program needs.
QUORVANE_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libsodium-dev
    libssh2-1-dev fonts-dejavu-core)
# What scripts/package needs to make the Debian package: dpkg-deb and dpkg-shlibdeps, and file,
# with which CPack finds the programs whose libraries become dependencies.
QUORVANE_PACKAGE_PACKAGES=(dpkg-dev file)
# What the test suite needs beyond that: real FTP servers, OpenSSH's server, client tools and
# agent (run by the tests themselves, never as a system service), TLS tooling, an X server for
# screenshots, the tools that make and mount FAT and exFAT images, the formatter and clang-tidy,
# and what makes and checks the installed tree and the Debian package (the validators of desktop
# entries, the login start entry included, AppStream metainfo, man pages and systemd units).
QUORVANE_TEST_PACKAGES=(vsftpd python3-pyftpdlib python3-openssl openssl openssh-server
    openssh-client util-linux xvfb xauth
    dosfstools exfatprogs exfat-fuse clang-format clang-tidy
    "${QUORVANE_PACKAGE_PACKAGES[@]}" desktop-file-utils appstream man-db systemd)

quorvane_configure_and_build() {
    local dir="$1"; shift
    cmake -S "$QUORVANE_ROOT" -B "$dir" -G Ninja "$@" || return 1
    cmake --build "$dir" -j "$(nproc)"
}

# Fails, naming the files, when a C++ source is not formatted as .clang-format says.
quorvane_check_format() {
    local files
    if git -C "$QUORVANE_ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        mapfile -t files < <(git -C "$QUORVANE_ROOT" ls-files '*.cpp' '*.h')
    else
        mapfile -t files < <(cd "$QUORVANE_ROOT" && find src tests bench tools fuzz -name '*.cpp' -o -name '*.h')
    fi
    local unformatted=()
    local file
    for file in "${files[@]}"; do
        clang-format --dry-run -Werror "$QUORVANE_ROOT/$file" >/dev/null 2>&1 || unformatted+=("$file")
    done
    [ ${#unformatted[@]} -eq 0 ] && return 0
    echo "Not formatted with clang-format (run clang-format -i on them):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    return 1
}
