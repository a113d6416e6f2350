# fish completion for tesmar

set -l modes none lower-ext upper-ext lower-name upper-name
set -l keys natural name mtime size
set -l actions refuse skip unique
set -l missing refuse keep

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
# Each description is the help text of the option table, as --help prints
# it, on one line.
complete -c tesmar -s C -l directory -x -a '(__fish_complete_directories (commandline -ct))' -d 'work in DIR instead of the current directory'
complete -c tesmar -l prefix -x -d 'put TEXT before each base name'
complete -c tesmar -l suffix -x -d 'put TEXT after each base name'
complete -c tesmar -l find -x -d 'text to find in each base name (case-sensitive)'
complete -c tesmar -l replace -x -d 'text to put in place of each occurrence (empty: delete them)'
complete -c tesmar -l ext -x -a '(__tesmar_extensions)' -d 'only entries with this extension (jpg or .jpg; any letter case)'
complete -c tesmar -l case -x -a "$modes" -d 'none | lower-ext | upper-ext | lower-name | upper-name (default none)'
complete -c tesmar -l replace-in-ext -d 'find-and-replace applies to the extension too'
complete -c tesmar -l files-from -r -F -d 'rename the entries named in FILE, one a line (- reads standard input)'
complete -c tesmar -l map -r -F -d 'rename by the pairs in FILE: OLD, a TAB and NEW, one pair a line (- reads standard input); OLD is an entry, NEW its new name in its directory'
complete -c tesmar -s 0 -l null -d 'the names of --files-from and --map end with NUL, not with a line feed'
complete -c tesmar -s n -l dry-run -d 'print the checked plan; rename nothing'
complete -c tesmar -s v -l verbose -d 'one line on standard error for each entry left alone, with the reason'
complete -c tesmar -s q -l quiet -d 'print no rename line, preview line or the sentence that nothing was done (notices and errors still go to standard error)'
complete -c tesmar -l json -d 'write JSON Lines on standard output: one object per rename, conflict and failure, then a summary'
complete -c tesmar -l regex -d '--find is a PCRE2 pattern, --replace its replacement ($1, ${name}, \\U and \\L as in PCRE2)'
complete -c tesmar -l number -f -d 'turn {n} (or {n:W}, W digits) in --prefix, --suffix and --replace into each entry\'s number (default 1:1)'
complete -c tesmar -l sort -x -a "$keys" -d 'number in the order of natural | name | mtime | size (default natural: IMG_2 before IMG_10)'
complete -c tesmar -l reverse -d 'number in the reverse order'
complete -c tesmar -l unicode-case -d '--case changes every letter, not only A to Z'
complete -c tesmar -l translit -x -d 'change each base name, with its prefix and suffix, by the ICU transform ID, such as \'Any-Latin; Latin-ASCII\' (before --case; the extension stays)'
complete -c tesmar -l hidden -d 'rename hidden entries (names that start with a full stop) too where every entry is renamed'
complete -c tesmar -l dialog-rules -d 'the dialog\'s rules for names: base names trimmed; names of one or two units and names without a full stop left alone; hidden entries taken too'
complete -c tesmar -l edit -r -F -d 'open the new names that the other options give in $VISUAL or $EDITOR (else vi) and rename as edited; with FILE, edit again the file that a bad edit kept'
complete -c tesmar -l no-journal -d 'keep no journal of this run: it cannot be undone'
complete -c tesmar -l undo -d 'undo the folder\'s latest run that is not undone yet, or the run RUN (the operand); once more: the run before it'
complete -c tesmar -l redo -d 'redo the folder\'s latest undo, unless a run has renamed there since'
complete -c tesmar -l history -d 'list the folder\'s journaled runs, newest first'
complete -c tesmar -l on-conflict -x -a "$actions" -d 'refuse | skip | unique (default refuse): what to do with entries that would share a new name or take one that stays: refuse the plan, leave them alone, or put _2, _3, ... before the extension'
complete -c tesmar -l if-missing -x -a "$missing" -d 'refuse | keep (default refuse): what to do with entries whose files lack a value that a placeholder such as {taken} shows: refuse the plan, or leave them alone'
complete -c tesmar -l allow-replace-race -d 'rename even where the file system cannot refuse to replace an entry: a file that another program creates under a new name meanwhile can be lost'
complete -c tesmar -s h -l help -d 'show this help and exit'
complete -c tesmar -l version -d 'show the version and exit'
