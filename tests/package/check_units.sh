#!/usr/bin/env bash
# check_units.sh PACKAGING CLI
#
# Checks the systemd user units of the folder PACKAGING: the service runs
# "karaoke-downloader-cli sync" once, the timer starts it daily, catches up on a day the machine
# was off and spreads the start over an hour, and the timer installs into timers.target; then
# `systemd-analyze --user verify` accepts both without a remark. The service names the installed
# program, /usr/bin/karaoke-downloader-cli, which systemd wants to exist: the units are verified
# as copies that name the built program CLI instead. It runs offline, without systemd as the
# machine's init or a user manager: no generators, no manual page lookup (the page is not
# installed), and a runtime folder of its own.
set -euo pipefail
packaging=$1
cli=$2
# shellcheck source=tests/package/check_support.sh
source "$(dirname "$0")/check_support.sh"

service="$packaging/karaoke-downloader-sync.service"
timer="$packaging/karaoke-downloader-sync.timer"
expect_line() {
    grep -qxF -- "$2" "$1" || fail "$(basename "$1") has no line $2"
}
expect_line "$service" "Type=oneshot"
expect_line "$service" "ExecStart=/usr/bin/karaoke-downloader-cli sync"
expect_line "$service" "Documentation=man:karaoke-downloader-cli(1)"
expect_line "$timer" "OnCalendar=daily"
expect_line "$timer" "Persistent=true"
expect_line "$timer" "WantedBy=timers.target"
grep -qE '^RandomizedDelaySec=[1-9]' "$timer" || fail "the timer has no randomised delay"
grep -qE '^Description=.+' "$service" || fail "the service has no Description"
grep -qE '^Description=.+' "$timer" || fail "the timer has no Description"
# A user's own paths have no place in a unit every user shares.
grep -nE '/home/|/root/|/tmp/' "$service" "$timer" && fail "a unit names a user's path"

mkdir -p "$work/units" "$work/runtime"
chmod 700 "$work/runtime"
sed "s|^ExecStart=/usr/bin/karaoke-downloader-cli |ExecStart=$cli |" "$service" \
    >"$work/units/karaoke-downloader-sync.service"
cp "$timer" "$work/units/"
grep -qxF "ExecStart=$cli sync" "$work/units/karaoke-downloader-sync.service" ||
    fail "the service's ExecStart could not be pointed at the built program"
# Warnings (an unknown key, a value that does not parse) leave the exit status 0: any line
# systemd-analyze prints at warning level or above is a failure too.
if ! XDG_RUNTIME_DIR="$work/runtime" SYSTEMD_LOG_LEVEL=warning SYSTEMD_LOG_COLOR=0 \
    systemd-analyze --user verify --man=no --generators=no \
    "$work/units/karaoke-downloader-sync.service" "$work/units/karaoke-downloader-sync.timer" \
    >"$work/verify.log" 2>&1; then
    cat "$work/verify.log"
    fail "systemd-analyze verify refused the units"
elif [ -s "$work/verify.log" ]; then
    cat "$work/verify.log"
    fail "systemd-analyze verify had remarks on the units"
fi

finish "systemd-analyze accepts the user units"
