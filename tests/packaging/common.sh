# Shared by the packaging checks: failing with a reason, and the validators' verdicts on the files
# a desktop reads. Each check prints what it ran, so a failure shows the validator's own words.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "$tool is missing (scripts/test installs it)"
    done
}

# desktop-file-validate prints warnings but exits 0 on them: any output is a finding.
check_desktop_entry() {
    local out
    out="$(desktop-file-validate "$1" 2>&1)" || fail "desktop-file-validate rejects $1: $out"
    [ -z "$out" ] || fail "desktop-file-validate warns about $1: $out"
    echo "desktop entry valid: $1"
}

# Infos and pedantic notes are allowed; errors and warnings are not.
check_metainfo() {
    local out
    out="$(appstreamcli validate --no-net --no-color "$1" 2>&1)" ||
        fail "appstreamcli rejects $1: $out"
    if grep -E '^ *[EW]:' <<<"$out"; then
        fail "appstreamcli warns about $1: $out"
    fi
    echo "metainfo valid: $1"
}

# Checks the systemd user units in unit_dir, the template through one instance. The service's
# runner must exist where ExecStart says, and the man page it names must be found.
check_units() {
    local unit_dir="$1" man_dir="$2" out runtime
    runtime="$(mktemp -d)"
    out="$(XDG_RUNTIME_DIR="$runtime" MANPATH="$man_dir:" systemd-analyze --user verify \
        "$unit_dir/quorvane-mirror@.service" "$unit_dir/quorvane-mirror@.timer" 2>&1)" || {
        rm -rf "$runtime"
        fail "systemd-analyze verify rejects the units in $unit_dir: $out"
    }
    rm -rf "$runtime"
    [ -z "$out" ] || fail "systemd-analyze verify warns about the units in $unit_dir: $out"
    echo "systemd units valid: $unit_dir"
}

# The service runs the runner at the path the package or the prefix puts it.
check_exec_start() {
    local service="$1" runner="$2"
    grep -qxF "ExecStart=$runner --job \"%I\"" "$service" ||
        fail "$service does not run $runner: $(grep ExecStart "$service")"
}
