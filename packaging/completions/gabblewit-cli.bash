# bash completion for gabblewit-cli: its options, the levels 0 to 9 after
# -l/--level, and phrase files (*.phr) and folders elsewhere.
#
# The options come from the program's own --help, so that a new option is
# completed without a change here: an option listed with a placeholder
# after it ("-n,--count N") takes a value.

_gabblewit_cli_options()
{
    # Lines of the option table: two blanks, the option names, then any
    # placeholders, then the description after two or more blanks (or on
    # the next line).
    "$1" --help 2>/dev/null | sed -n 's/^  \(-[^ ]*\)\(\( [^ ][^ ]*\)*\)\(  .*\)\{0,1\}$/\1\2/p'
}

_gabblewit_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local line names takes_value=() all=()
    while IFS= read -r line; do
        names=${line%% *}
        IFS=, read -r -a names <<<"$names"
        all+=("${names[@]}")
        [[ $line == *" "* ]] && takes_value+=("${names[@]}")
    done < <(_gabblewit_cli_options "${1:-gabblewit-cli}")

    case $prev in
    -l | --level)
        mapfile -t COMPREPLY < <(compgen -W '0 1 2 3 4 5 6 7 8 9' -- "$cur")
        return
        ;;
    esac
    local option
    for option in "${takes_value[@]}"; do
        if [[ $prev == "$option" ]]; then
            COMPREPLY=()  # a number or a name: nothing to offer
            return
        fi
    done
    if [[ $cur == -?* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${all[*]}" -- "$cur")
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -X '!*.phr' -- "$cur"; compgen -d -- "$cur")
}

complete -F _gabblewit_cli gabblewit-cli
