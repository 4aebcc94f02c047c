# bash completion for vokpack                                -*- shell-script -*-
#
# Completes the options (long and short), the values of those that take a
# fixed set of them, and file names for OUTPUT, PATH and the FILE values.
# Stands alone: the bash-completion package is not needed, and the
# '--name=value' form is split here whether or not '=' breaks words.

_vokpack() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local joined=""  # '--name=' when the value is completed inside that word
    local attached="" # the value is attached with '=' (in whichever form)

    # '--name=value': bash splits it into '--name' '=' 'value' when '='
    # breaks words, and leaves it one word otherwise.
    if [[ $cur == "=" && $prev == --* ]]; then
        cur=""
        attached=1
    elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
        attached=1
    elif [[ $cur == --*=* ]]; then
        prev=${cur%%=*}
        cur=${cur#*=}
        joined="$prev="
        attached=1
    else
        # A word after '--' is never an option.
        local i
        for ((i = 1; i < COMP_CWORD; i++)); do
            if [[ ${COMP_WORDS[i]} == "--" ]]; then
                _vokpack_files "$cur"
                return 0
            fi
        done
    fi

    if _vokpack_value "$prev" "$cur" "$attached"; then
        ((${#COMPREPLY[@]})) && [[ -n $joined ]] && COMPREPLY=("${COMPREPLY[@]/#/$joined}")
        return 0
    fi

    if [[ $cur == --* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "--sfx --module --arch --level --solid --no-solid --threads --filter --ppm
            --ppm-memory --method --password --password-file --encrypt-headers --comment
            --comment-utf16 --volume-size --old-volume-names --quiet --verbose --help
            --version --directory --exclude --exclude-from --exclude-vcs --files-from --null
            --list --test --extract --overwrite --keep-old-files --skip-old-files" -- "$cur")
        return 0
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "-m -j -q -v -h -V -C -T" -- "$cur")
        return 0
    fi
    _vokpack_files "$cur"
}

# The values of option $1 that begin with $2 ($3 set: given with '=');
# false when $1 takes no value completed here.
_vokpack_value() {
    local words
    case $1 in
        --level | -m | -[qv]*m) words="0 1 2 3 4 5" ;;
        --filter) words="auto none x86 x86jump delta: rgb: audio:" ;;
        --method) words="lz ppm auto" ;;
        --arch) words="x86_64 aarch64" ;;
        --ppm)
            # Only as '--ppm=ORDER': a word after '--ppm' is an operand.
            [[ -n $3 ]] || return 1
            words="2 4 6 8 12 16 24 32 64"
            ;;
        --ppm-memory) words="16 32 64 128 256" ;;
        --threads | -j) words="1 2 4 8 16" ;;
        --volume-size) words="1m 10m 100m 650m 700m 1g 4g" ;;
        --module | --password-file | --comment | --exclude-from | --files-from | -T | \
            --list | --test | --extract)
            _vokpack_files "$2"
            return 0
            ;;
        --directory | -C)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$2")
            return 0
            ;;
        --exclude) return 0 ;;
        *) return 1 ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$2")
    # 'delta:' and the like still need their number.
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *: ]] && compopt -o nospace 2>/dev/null
    return 0
}

# File and directory names, shown and quoted as file names.
_vokpack_files() {
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

complete -F _vokpack vokpack
