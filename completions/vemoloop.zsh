#compdef vemoloop kaluloop wavloop
# SPDX-License-Identifier: MIT
# zsh completion for vemoloop, kaluloop and wavloop: their options, the settings' values (track
# numbers with their titles, the fade curves with their names) and, for wavloop, .wav files.
# The tables below are made by make-completions from the programs' own.
local -a _vemoloop_options_catalogue _vemoloop_option_notes_catalogue
local -a _vemoloop_options_wavloop _vemoloop_option_notes_wavloop
local -a _vemoloop_titles_vemoloop _vemoloop_titles_kaluloop _vemoloop_curves
local _vemoloop_max_passes _vemoloop_max_fade
@VALUES@
local program=${service:t} kind=catalogue letter=${PREFIX[1]} i ret=1
local -a values
[[ $program == wavloop ]] && kind=wavloop
local -a titles options notes
titles=(${(P)${:-_vemoloop_titles_$program}})
options=(${(P)${:-_vemoloop_options_$kind}})
notes=(${(P)${:-_vemoloop_option_notes_$kind}})

case $PREFIX in
  -*)
    for i in {1..$#options}; do values+=("$options[i]:$notes[i]"); done
    _describe -t options option values && ret=0 ;;
  [fF]*)
    for i in {0..$_vemoloop_max_fade}; do values+=("$letter$i"); done
    _describe -t fades 'fade seconds' values && ret=0 ;;
  [0-9]*)
    for i in {1..$_vemoloop_max_passes}; do values+=("$i"); done
    _describe -t passes passes values && ret=0 ;;
  *)
    local track=t curve=p
    [[ $letter == [TP] ]] && { track=T; curve=P; }
    if (($#titles)); then
      for i in {1..$#titles}; do values+=("$track$i:${titles[i]}"); done
      _describe -t tracks track values && ret=0
    fi
    values=()
    for i in {1..$#_vemoloop_curves}; do values+=("$curve$((i - 1)):$_vemoloop_curves[i]"); done
    _describe -t curves 'fade curve' values && ret=0 ;;
esac
if [[ $kind == wavloop ]]; then _files -g '*.(#i)wav(-.)' && ret=0; fi
return ret
