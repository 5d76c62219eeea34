#!/usr/bin/env bash
# Installs the build into throw-away prefixes with `cmake --install` and checks the installed
# tree as a desktop would read it: every file at its place, the desktop entry, the metainfo, the
# man pages and the systemd units through their validators, and the runner's completion.
# Usage: check-install.sh CMAKE BUILD_DIR APP_ID
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cmake="$1" build="$2" app_id="$3"
need_tools desktop-file-validate appstreamcli man systemd-analyze file
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

# Where the files must be for the desktop, man, systemd and bash to find them.
expected=(bin/quorvane bin/quorvane-mirror
    "share/applications/$app_id.desktop" "share/metainfo/$app_id.metainfo.xml"
    share/man/man1/quorvane.1.gz share/man/man1/quorvane-mirror.1.gz
    share/doc/quorvane/copyright share/doc/quorvane/changelog.gz
    lib/systemd/user/quorvane-mirror@.service lib/systemd/user/quorvane-mirror@.timer
    share/bash-completion/completions/quorvane-mirror)
for size in 16 22 24 32 48 64 128 256 512; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for path in "${expected[@]}"; do
    [ -f "$prefix/$path" ] || fail "$path is not installed"
done
for size in 16 22 24 32 48 64 128 256 512; do
    icon="$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    file "$icon" | grep -q "PNG image data, $size x $size," || fail "$icon: $(file -b "$icon")"
done
[ -x "$prefix/bin/quorvane-mirror" ] || fail "the runner is not executable"
echo "installed files in place: ${#expected[@]}"

check_desktop_entry "$prefix/share/applications/$app_id.desktop"
check_metainfo "$prefix/share/metainfo/$app_id.metainfo.xml"

for page in quorvane quorvane-mirror; do
    warnings="$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "man warns about $page(1): $warnings"
    echo "man page clean: $page(1)"
done

# The service must name the runner under the prefix given to --install, not the configured one.
check_exec_start "$prefix/lib/systemd/user/quorvane-mirror@.service" "$prefix/bin/quorvane-mirror"
check_units "$prefix/lib/systemd/user" "$prefix/share/man"

# A package build stages through DESTDIR: the files land in the stage, the paths inside them name
# the prefix.
stage="$work/stage"
DESTDIR="$stage" "$cmake" --install "$build" --prefix /usr >/dev/null
[ -x "$stage/usr/bin/quorvane-mirror" ] || fail "DESTDIR install has no runner"
check_exec_start "$stage/usr/lib/systemd/user/quorvane-mirror@.service" /usr/bin/quorvane-mirror
echo "DESTDIR install names /usr/bin/quorvane-mirror"

# Every option the runner knows is documented and completed (later ones may be listed first).
page="$work/quorvane-mirror.1"
gzip -dc "$prefix/share/man/man1/quorvane-mirror.1.gz" >"$page"
completion="$prefix/share/bash-completion/completions/quorvane-mirror"
options="$("$prefix/bin/quorvane-mirror" --help | grep -oE '^ +(-[a-z], )?--[a-z-]+' |
    grep -oE -- '--[a-z-]+$')"
[ -n "$options" ] || fail "no options read from quorvane-mirror --help"
for option in $options; do
    # The page spells a dash \- ; an option must stand whole, not as the start of a longer one.
    in_page="${option//-/\\\\-}([^a-z\\\\]|\\\\[^-]|\$)"
    grep -qE -- "$in_page" "$page" || fail "quorvane-mirror(1) does not document $option"
    grep -qE -- "(^|[[:space:]'|])$option([[:space:]'|)]|\$)" "$completion" ||
        fail "the completion does not offer $option"
done
echo "options documented and completed: $(wc -w <<<"$options")"

# The completion offers the stored jobs' names as the settings store writes them, each as one
# word for the shell.
config="$work/config"
mkdir -p "$config/Velantic"
cat >"$config/Velantic/Quorvane.ini" <<'INI'
[General]
checkForUpdates=false

[jobs]
1\host=ftp.example.net
1\name=Recordings
2\name="Night, archive"
3\name=Say \"hi\"
size=3
INI
# shellcheck disable=SC2016
replies="$(XDG_CONFIG_HOME="$config" bash -c '
    source "$1"
    complete_words() {
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        _quorvane_mirror
        printf "%s|" "${COMPREPLY[@]}"
        echo
    }
    complete_words quorvane-mirror --job ""
    complete_words quorvane-mirror --job N
    complete_words quorvane-mirror --compare s
    complete_words quorvane-mirror --no-r
' _ "$completion")"
expected_replies='Recordings|Night\,\ archive|Say\ \"hi\"|
Night\,\ archive|
size-and-time|size|
--no-recursive|'
[ "$replies" = "$expected_replies" ] || fail "completion replies differ:
$replies
expected:
$expected_replies"
echo "completion offers the stored jobs"
