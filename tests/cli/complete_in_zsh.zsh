# zsh -f complete_in_zsh.zsh FOLDER DUMP LINE
# Types LINE and a tab into an interactive zsh whose completion system
# (compinit) finds its functions in FOLDER first, and prints each match that
# the completion adds, one a line, as zsh would insert it. compinit keeps
# what it found in the file DUMP: later runs start in a moment.
emulate zsh
zmodload zsh/zpty zsh/zselect || exit 3
local folder=$1 dump=$2 line=$3
local out=$(mktemp) setup=$(mktemp)

# Every match reaches the list through compadd; the wrapper notes them.
# Calls that only filter (-O, -A, -D) add nothing and are let through.
cat >$setup <<SETUP
PS1='' RPROMPT=''
fpath=(${(q)folder} \$fpath)
autoload -U compinit && compinit -u -d ${(q)dump}
compadd() {
  if (( \${@[(I)-[OAD]]} )); then builtin compadd "\$@"; return; fi
  local -a got
  builtin compadd -O got "\$@"
  (( \$#got )) && print -rl -- "offer:"\${^got} >>${(q)out}
  builtin compadd "\$@"
}
finished() { print -r -- done >>${(q)out}; }
comppostfuncs=(finished)
bindkey '^I' complete-word
print -r -- ready >>${(q)out}
SETUP

wait_for() {  # the terminal's output is drained meanwhile, so zsh never blocks
  local chunk
  integer tries
  for ((tries = 0; tries < 600; tries++)); do
    while zpty -r -t z chunk; do :; done
    grep -qx "$1" $out && return 0
    zselect -t 5
  done
  return 1
}
zpty z zsh -f -i
zpty -w z "source ${(q)setup}"
integer result=0
if ! wait_for ready; then
  print -u2 "zsh did not start"
  result=4
else
  zpty -w -n z "$line"$'\t'
  if wait_for done; then
    sed -n 's/^offer://p' $out | sort -u
  else
    print -u2 "the completion did not finish"
    result=5
  fi
fi
zpty -d z
rm -f $out $setup
exit $result
