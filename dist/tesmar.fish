# fish completion for tesmar

set -l modes none lower-ext upper-ext lower-name upper-name
set -l keys natural name mtime size
set -l actions refuse skip unique

# The folder that the line works in: that of -C or --directory, else the
# current one.
function __tesmar_folder
    set -l folder .
    set -l words (commandline -opc)
    set -l count (count $words)
    for i in (seq 2 $count)
        if test "$words[$i]" = --
            break
        else if string match -qr -- '^(-[^-]*C|--directory)$' $words[$i]; and test $i -lt $count
            set folder $words[(math $i + 1)]
        else if string match -q -- '--directory=*' $words[$i]
            set folder (string replace -- --directory= '' $words[$i])
        end
    end
    # find would take a name that starts with - for an option.
    string match -q -- '-*' $folder; and set folder ./$folder
    printf '%s' $folder
end

# The run ids that --history lists for the folder, newest first, from its
# JSON records, which do not change with the language.
function __tesmar_run_ids
    command tesmar -C (__tesmar_folder) --history --json 2>/dev/null |
        string match -r -g '^\{"status":"run",.*?"id":"([^"\\\\]+)"'
end

# The extensions of the folder's first 10,000 entries, without their full
# stop: find stops at the limit, so a huge folder never holds up the shell.
function __tesmar_extensions
    find (__tesmar_folder) -mindepth 1 -maxdepth 1 -printf '%f\0' 2>/dev/null | head -z -n 10000 |
        sed -zn 's/^.*[^.].*\.\([^.\n]\{1,\}\)$/\1/p' | sort -zu | string split0
end

# Operands are entry names: files, as fish offers by default. The operand
# of --undo is a run; --redo and --history take none.
complete -c tesmar -n '__fish_seen_argument -l undo' -f -a '(__tesmar_run_ids)'
complete -c tesmar -n '__fish_seen_argument -l redo -l history' -f
complete -c tesmar -s C -l directory -x -a '(__fish_complete_directories (commandline -ct))' -d 'Work in DIR instead of the current directory'
complete -c tesmar -l prefix -x -d 'Put TEXT before each base name'
complete -c tesmar -l suffix -x -d 'Put TEXT after each base name'
complete -c tesmar -l find -x -d 'Text to find in each base name (case-sensitive)'
complete -c tesmar -l replace -x -d 'Text to put in place of each occurrence'
complete -c tesmar -l ext -x -a '(__tesmar_extensions)' -d 'Only entries with this extension (any letter case)'
complete -c tesmar -l case -x -a "$modes" -d 'The case change, applied last'
complete -c tesmar -l replace-in-ext -d 'Find-and-replace applies to the extension too'
complete -c tesmar -l files-from -r -F -d 'Rename the entries named in FILE (- for standard input)'
complete -c tesmar -s 0 -l null -d 'The names in the file of --files-from end with NUL'
complete -c tesmar -s n -l dry-run -d 'Print the checked plan; rename nothing'
complete -c tesmar -s v -l verbose -d 'Say more about what the run does'
complete -c tesmar -s q -l quiet -d 'Print no rename, preview or nothing-done line'
complete -c tesmar -l json -d 'Write the output as JSON'
complete -c tesmar -l regex -d '--find is a PCRE2 pattern, --replace its replacement'
complete -c tesmar -l number -f -d 'Turn {n} in --prefix, --suffix and --replace into each entry\'s number'
complete -c tesmar -l sort -x -a "$keys" -d 'The order of --number'
complete -c tesmar -l reverse -d 'Number in the reverse order'
complete -c tesmar -l unicode-case -d '--case changes every letter, not only A to Z'
complete -c tesmar -l hidden -d 'Rename hidden entries too where every entry is renamed'
complete -c tesmar -l dialog-rules -d 'The dialog\'s rules for names'
complete -c tesmar -l edit -r -F -d 'Edit the new names in $VISUAL or $EDITOR, then rename'
complete -c tesmar -l no-journal -d 'Keep no journal of this run: it cannot be undone'
complete -c tesmar -l undo -d 'Undo the folder\'s latest run not undone yet, or the run RUN given as the operand'
complete -c tesmar -l redo -d 'Redo the folder\'s latest undo'
complete -c tesmar -l history -d 'List the folder\'s journaled runs, newest first'
complete -c tesmar -l on-conflict -x -a "$actions" -d 'What to do with entries whose new names clash'
complete -c tesmar -l allow-replace-race -d 'Rename even where the file system cannot refuse to replace an entry'
complete -c tesmar -s h -l help -d 'Show the help and exit'
complete -c tesmar -l version -d 'Show the version and exit'
