# What the package checks share, sourced by each: a scratch folder removed at the end, fail()
# to name a broken check and go on, and finish() to end with their count.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Exits 1 when a check failed, else prints "$1" and exits 0.
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "$1"
}
