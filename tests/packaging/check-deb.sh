#!/usr/bin/env bash
# Makes the Debian package from the build with CPack, unpacks it into a throw-away root as dpkg
# would install it, and checks what a user's system would get: the control fields with the
# libraries dpkg-shlibdeps found, the runner starting from /usr/bin with the system's Qt, the
# service naming it there, and the desktop entry and metainfo passing their validators.
# Usage: check-deb.sh CPACK BUILD_DIR APP_ID VERSION
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cpack="$1" build="$2" app_id="$3" version="$4"
need_tools dpkg-deb dpkg-shlibdeps file desktop-file-validate appstreamcli
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed: $(cat "$work/cpack.log")"
debs=("$work"/cpack/quorvane_"$version"_*.deb)
[ -f "${debs[0]}" ] || fail "no quorvane_${version}_*.deb made: $(ls "$work/cpack")"
deb="${debs[0]}"
echo "made $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorvane ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends="$(field Depends)"
for library in libc6 libqt6core6 libqt6network6 libqt6widgets6 libsodium23 libssh2-1; do
    grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends lacks $library: $depends"
done
echo "Depends: $depends"

root="$work/root"
dpkg-deb -x "$deb" "$root"
for path in usr/bin/quorvane usr/bin/quorvane-mirror "usr/share/applications/$app_id.desktop" \
    "usr/share/metainfo/$app_id.metainfo.xml" "usr/share/icons/hicolor/48x48/apps/$app_id.png" \
    usr/share/man/man1/quorvane-mirror.1.gz usr/lib/systemd/user/quorvane-mirror@.timer \
    usr/share/doc/quorvane/copyright usr/share/doc/quorvane/changelog.gz \
    usr/share/bash-completion/completions/quorvane-mirror; do
    [ -f "$root/$path" ] || fail "the package lacks /$path"
done
# Stripped, as a package's programs are; the build tree's keep their debugging information.
file "$root/usr/bin/quorvane-mirror" | grep -q ', stripped' || fail "the runner is not stripped"

# Qt, libsodium and libssh2 come from the system, so nothing but the unpacked program itself is needed.
started="$(env -u LD_LIBRARY_PATH "$root/usr/bin/quorvane-mirror" --version)" ||
    fail "the packaged runner does not start"
[ "$started" = "Quorvane $version" ] || fail "the packaged runner says '$started'"
echo "packaged runner starts: $started"

check_exec_start "$root/usr/lib/systemd/user/quorvane-mirror@.service" /usr/bin/quorvane-mirror
check_desktop_entry "$root/usr/share/applications/$app_id.desktop"
check_metainfo "$root/usr/share/metainfo/$app_id.metainfo.xml"

# The tree as a whole: the metainfo's launchable finds its desktop entry, and that its icon.
tree="$(appstreamcli validate-tree --no-net --no-color "$root" 2>&1)" ||
    fail "appstreamcli rejects the unpacked tree: $tree"
if grep -E '^ *[EW]:' <<<"$tree"; then
    fail "appstreamcli warns about the unpacked tree: $tree"
fi
echo "unpacked tree valid"
