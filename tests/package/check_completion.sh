#!/usr/bin/env bash
# check_completion.sh COMPLETION CLI
#
# Loads the bash completion script COMPLETION into bash and asks it for completions as bash
# would: the commands, every option the program CLI's --help names, and file or folder names
# where an option takes one.
set -euo pipefail
completion=$1
cli=$2
# shellcheck source=tests/package/check_support.sh
source "$(dirname "$0")/check_support.sh"

# shellcheck source=/dev/null
source "$completion"
complete -p karaoke-downloader-cli >/dev/null || fail "no completion registered for karaoke-downloader-cli"

# What the completion offers for the command line WORDS..., the last being the one completed;
# one answer a line, sorted.
offered() {
    COMP_WORDS=(karaoke-downloader-cli "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _karaoke_downloader_cli
    if ((${#COMPREPLY[@]})); then printf '%s\n' "${COMPREPLY[@]}" | sort; fi
}
expect() {
    local wanted=$1
    shift
    local got
    got=$(offered "$@")
    [ "$got" = "$wanted" ] || fail "for '$*' offered [$(tr '\n' ' ' <<<"$got")], expected [$(tr '\n' ' ' <<<"$wanted")]"
}

expect $'download\nlist\nlookup\nsubscribe\nsubscriptions\nsync\nunsubscribe' ""
expect $'list\nlookup' l
expect $'subscribe\nsubscriptions\nsync' s
expect "" sync ""
expect '--no-notify' sync --no-n
expect "" download ""
expect "" download 0123456789abcdef --output=x --force ""

"$cli" --help >"$work/help"
all_options=$(offered -)
for option in $(grep -oE -- '(^| )--?[a-zA-Z][a-z-]*' "$work/help" | tr -d ' ' | sort -u); do
    grep -qxF -- "$option" <<<"$all_options" || fail "the option $option is not offered"
done
for offered_option in $all_options; do
    grep -qE -- "(^| )$offered_option([ ,=]|$)" "$work/help" ||
        fail "$offered_option is offered but --help does not name it"
done
expect $'--jobs\n--json' download --j

# Where an option takes a folder, only folders; where it takes a file, files and folders.
mkdir -p "$work/songs dir/inner" "$work/sub"
touch "$work/songs.pem" "$work/sub/ca.pem"
cd "$work"
expect $'songs dir\nsub' download -o ""
expect 'songs dir' download --output so
expect $'songs dir\nsongs.pem' download --ca-file so
expect $'1\n2\n3\n4\n5\n6\n7\n8' list --jobs ""
expect "" download -- -

finish "the completion offers all it should"
