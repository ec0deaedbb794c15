# SPDX-License-Identifier: MIT
# bash completion for vemoloop, kaluloop and wavloop: their options, the settings' values (track
# numbers with their titles, the fade curves with their names) and, for wavloop, .wav files.
# The tables below are made by make-completions from the programs' own.
@VALUES@
# Adds to COMPREPLY each value in the arrays _vemoloop_values and _vemoloop_notes (same index)
# that starts with $1; with more than one reply in all, each shows its note, as bash inserts
# only what all replies share.
_vemoloop_reply() {
    local i total=${#COMPREPLY[@]} matched=()
    for i in "${!_vemoloop_values[@]}"; do
        [[ ${_vemoloop_values[i]} == "$1"* ]] && matched+=("$i")
    done
    total=$((total + ${#matched[@]}))
    for i in "${matched[@]}"; do
        if ((total > 1)) && [[ -n ${_vemoloop_notes[i]} ]]; then
            COMPREPLY+=("${_vemoloop_values[i]} (${_vemoloop_notes[i]})")
        else
            COMPREPLY+=("${_vemoloop_values[i]}")
        fi
    done
}

# Fills _vemoloop_values and _vemoloop_notes with the settings' values for the word $1 as
# typed so far (its first letter chooses, in either case); $2 is the program, $3 the kind of
# its options (catalogue or wavloop).
_vemoloop_settings() {
    local word=$1 program=$2 letter=${1:0:1} i
    local -n titles=_vemoloop_titles_$program
    _vemoloop_values=() _vemoloop_notes=()
    case $word in
        [tT]*)
            [[ $program == wavloop ]] && return
            for i in "${!titles[@]}"; do
                _vemoloop_values+=("$letter$((i + 1))") _vemoloop_notes+=("${titles[i]}")
            done ;;
        [pP]*)
            for i in "${!_vemoloop_curves[@]}"; do
                _vemoloop_values+=("$letter$i") _vemoloop_notes+=("${_vemoloop_curves[i]}")
            done ;;
        [fF]*)
            for ((i = 0; i <= _vemoloop_max_fade; i++)); do
                _vemoloop_values+=("$letter$i") _vemoloop_notes+=("")
            done ;;
        [0-9]*)
            for ((i = 1; i <= _vemoloop_max_passes; i++)); do
                _vemoloop_values+=("$i") _vemoloop_notes+=("")
            done ;;
        -*)
            local -n words=_vemoloop_options_$3 notes=_vemoloop_option_notes_$3
            _vemoloop_values=("${words[@]}") _vemoloop_notes=() ;;
        '')
            # Nothing typed yet: what is worth a look, the tracks and the curves.
            [[ $program == wavloop ]] && return
            _vemoloop_settings t "$program" "$3"
            local values=("${_vemoloop_values[@]}") notes=("${_vemoloop_notes[@]}")
            _vemoloop_settings p "$program" "$3"
            _vemoloop_values=("${values[@]}" "${_vemoloop_values[@]}")
            _vemoloop_notes=("${notes[@]}" "${_vemoloop_notes[@]}") ;;
    esac
}

_vemoloop() {
    local cur=${COMP_WORDS[COMP_CWORD]} program=${1##*/} _vemoloop_values _vemoloop_notes
    COMPREPLY=()
    _vemoloop_settings "$cur" "$program" catalogue
    _vemoloop_reply "$cur"
}

_wavloop() {
    local cur=${COMP_WORDS[COMP_CWORD]} file path _vemoloop_values _vemoloop_notes
    COMPREPLY=()
    # The .wav files, in any case, and the folders that may hold more, for the word as the shell
    # will read it: without its opening quote, or without its backslashes.
    local word=$cur
    case $word in
        \'* | \"*) word=${word:1} ;;
        *) word=${word//\\/} ;;
    esac
    local IFS=$'\n'
    for file in $(compgen -f -- "$word"); do
        # compgen leaves a leading ~ as it was typed.
        path=$file
        # shellcheck disable=SC2088 # the ~ as typed, not expanded
        [[ $path == '~/'* ]] && path=$HOME/${path#'~/'}
        [[ -d $path || ${file,,} == *.wav ]] && COMPREPLY+=("$file")
    done
    unset IFS
    ((${#COMPREPLY[@]})) && compopt -o filenames 2> /dev/null
    _vemoloop_settings "$cur" wavloop wavloop
    _vemoloop_reply "$cur"
}

complete -F _vemoloop vemoloop kaluloop
complete -F _wavloop wavloop
