# bash completion for kt48pack: commands, their options, and the values some options take.
# Installed as share/bash-completion/completions/kt48pack; works without the bash-completion
# package's helpers too.

_kt48pack_reply() {
    mapfile -t COMPREPLY < <(compgen "$@")
}

_kt48pack() {
    local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD - 1]}"
    local commands="build inspect extract check diff help"
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case "${COMP_WORDS[i]}" in
        -*) ;;
        *) command="${COMP_WORDS[i]}"; break ;;
        esac
    done
    # "--mode=in": bash splits the word at '=', so the option is two words back.
    if [[ "$cur" == "=" ]]; then
        cur=""
    elif [[ "$prev" == "=" && $COMP_CWORD -ge 2 ]]; then
        prev="${COMP_WORDS[COMP_CWORD - 2]}"
    fi

    local opts
    case "$command" in
    "")
        if [[ "$cur" == -* ]]; then
            _kt48pack_reply -W "-h --help -V --version" -- "$cur"
        else
            _kt48pack_reply -W "$commands" -- "$cur"
        fi
        return
        ;;
    help)
        _kt48pack_reply -W "build inspect extract check diff" -- "$cur"
        return
        ;;
    build)
        case "$prev" in
        --mode) _kt48pack_reply -W "inside ahead16 ahead8" -- "$cur"; return ;;
        --fat) _kt48pack_reply -W "auto 16 32" -- "$cur"; return ;;
        --cluster) _kt48pack_reply -W "16 32 64" -- "$cur"; return ;;
        --root-in) _kt48pack_reply -W "user system none" -- "$cur"; return ;;
        --symlinks) _kt48pack_reply -W "inside follow skip error" -- "$cur"; return ;;
        --project) _kt48pack_reply -o plusdirs -f -X '!*.ini' -- "$cur"; compopt -o filenames 2>/dev/null; return ;;
        --loader | --root-file | --user-image | --system-image | --module | --depfile | --manifest)
            _kt48pack_reply -f -- "$cur"; compopt -o filenames 2>/dev/null; return ;;
        --user-dir | --system-dir)
            _kt48pack_reply -d -- "$cur"; compopt -o filenames 2>/dev/null; return ;;
        --total | --reserved | --system | --user-label | --system-label | --format-code | \
            --user-file | --system-file | --user-folder | --system-folder | --exclude)
            COMPREPLY=(); return ;;
        esac
        opts="--dry-run --json --strict-names --no-wait -q --quiet -v --verbose
              --total --reserved --system --mode --loader --user-image --system-image
              --user-label --system-label --user-dir --system-dir --user-file --system-file
              --user-folder --system-folder --exclude --symlinks --root-file --root-in --fat
              --cluster --format-code --compact --no-sync --depfile --manifest --project --module -h --help"
        ;;
    inspect) opts="--json --hash -q --quiet -v --verbose -h --help" ;;
    check) opts="--json -q --quiet -v --verbose -h --help" ;;
    diff) opts="--json -q --quiet -h --help" ;;
    extract) opts="--force --strict --sync --no-times --json -q --quiet -v --verbose -h --help" ;;
    *) opts="-h --help" ;;
    esac
    if [[ "$cur" == -* ]]; then
        _kt48pack_reply -W "$opts" -- "$cur"
    else
        _kt48pack_reply -f -- "$cur"
        compopt -o filenames 2>/dev/null
    fi
}

complete -F _kt48pack kt48pack
