#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs kvel-analyze over an archive of recordings with GNU parallel: every core of this machine,
# or many machines through ssh. One output per input, in a tree that mirrors the input's; a run
# that was interrupted goes on where it stopped with --resume; a summary table at the end.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: analyze-archive.sh [options] SOURCE OUTPUT [-- kvel-analyze options]

SOURCE is a folder, whose sound files (by their endings, see --ext) are analysed, or with --list
a file naming one recording a line (- for standard input). OUTPUT is a new folder: each input
gives OUTPUT/<its path>.csv (or .png, .svg, .pdf with --picture), and OUTPUT/summary.tsv holds
the table shown at the end: file, length analysed, status (ok, cut short, empty, damaged, failed
or not run), note; a backslash, tab, newline or carriage return in a field is written \\, \t, \n
or \r.

Options:
  --list           SOURCE is a list of files, not a folder; relative paths are taken from the
                   current folder and mirrored as they are, absolute ones without the leading /;
                   a file named twice (a.wav, ./a.wav) is analysed once
  -0, --null       with --list: the names are separated by NUL bytes, as find -print0 writes
                   them, so that a name may hold a newline
  --ext LIST       endings taken from a folder, comma-separated (default:
                   wav,wave,flac,ogg,oga,opus,mp3,aif,aiff,aifc,au,snd,caf,w64,rf64)
  --picture EXT    draw a picture (png, svg or pdf) of each input instead of writing CSV
  --kvel PATH      the kvel-analyze to run, on every machine (default: kvel-analyze on PATH)
  --jobs N         jobs on each machine at a time (default: one per core)
  --sshlogin S     run jobs on S too, as GNU parallel takes it ([N/][user@]host, ":" is this
                   machine); may be given more than once. Every machine must see SOURCE and
                   OUTPUT at the same paths (a shared file system) and have kvel-analyze and bash
  --ssh CMD        the ssh command to reach them (default: ssh)
  --resume         go on with the interrupted run in OUTPUT: what is done is kept
  -h, --help       show this text

Each file is analysed with kvel-analyze --strict --quiet --jobs 1 and the options after --.
Exit status: 0 when every file was analysed whole; 1 when some were cut short, damaged or empty
(they are listed, and their output holds what could be read); 2 when some failed (listed, with
the reason), or on a bad command line; 3 when some were not run to their end (a job was killed
or its machine lost): --resume runs them. Interrupted (Ctrl-C, SIGTERM, SIGHUP: with SIGHUP the
files being analysed are finished first), it writes the table, those not reached "not run", and
ends by the same signal (status 130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP).
EOF
}

say() { echo "analyze-archive: $*" >&2; }
fail() {
    say "$*"
    exit 2
}

# A field of the table: backslash, tab, newline and carriage return as \\, \t, \n and \r, so that
# any name keeps to one row and its own column.
field() {
    local s="$1"
    s="${s//\\/\\\\}"
    s="${s//$'\t'/\\t}"
    s="${s//$'\n'/\\n}"
    s="${s//$'\r'/\\r}"
    printf '%s' "$s"
}

# A name in a message: quoted, written as in the table.
shown() { printf "'%s'" "$(field "$1")"; }

# Sets `normal` to the path without empty or "." parts and without its leading and trailing
# slashes: a.wav, ./a.wav and .//a.wav are one file. Any bytes but NUL, a trailing newline too.
normal_path() {
    local rest="$1/" part
    normal=""
    while [ -n "$rest" ]; do
        part="${rest%%/*}"
        rest="${rest#*/}"
        case "$part" in "" | .) ;; *) normal="${normal:+$normal/}$part" ;; esac
    done
}

list=0
null=0
resume=0
picture=""
kvel="kvel-analyze"
jobs=""
ssh_command=""
extensions="wav,wave,flac,ogg,oga,opus,mp3,aif,aiff,aifc,au,snd,caf,w64,rf64"
sshlogins=()
positional=()
while [ $# -gt 0 ]; do
    case "$1" in
    --list) list=1 ;;
    -0 | --null) null=1 ;;
    --resume) resume=1 ;;
    --ext) [ $# -ge 2 ] || fail "--ext needs a list of endings"; extensions="$2"; shift ;;
    --picture)
        [ $# -ge 2 ] || fail "--picture needs png, svg or pdf"
        case "$2" in png | svg | pdf) picture="$2" ;; *) fail "bad value '$2' for --picture: expected png, svg or pdf" ;; esac
        shift ;;
    --kvel) [ $# -ge 2 ] || fail "--kvel needs a path"; kvel="$2"; shift ;;
    --jobs)
        [ $# -ge 2 ] || fail "--jobs needs a number"
        [[ "$2" =~ ^[1-9][0-9]*$ ]] || fail "bad value '$2' for --jobs: expected a whole number from 1"
        jobs="$2"; shift ;;
    --sshlogin) [ $# -ge 2 ] || fail "--sshlogin needs a login"; sshlogins+=("$2"); shift ;;
    --ssh) [ $# -ge 2 ] || fail "--ssh needs a command"; ssh_command="$2"; shift ;;
    -h | --help) usage; exit 0 ;;
    --) shift; break ;;
    -?*) fail "unknown option '$1' (see --help)" ;;
    *) positional+=("$1") ;;
    esac
    shift
done
analyze_options=("$@")
[ ${#positional[@]} -eq 2 ] || fail "give SOURCE and OUTPUT (see --help)"
[ $null -eq 0 ] || [ $list -eq 1 ] || fail "--null is for a list: give --list too"
source_arg="${positional[0]}"
output="${positional[1]}"

command -v parallel >/dev/null || fail "GNU parallel is not installed (Debian: apt-get install parallel)"
if [ ${#sshlogins[@]} -eq 0 ] || [ "${sshlogins[*]}" = ":" ]; then
    # Only this machine: the tool must be here.
    if ! command -v "$kvel" >/dev/null; then fail "cannot run '$kvel': give kvel-analyze with --kvel"; fi
fi
[[ "$kvel" == */* ]] && kvel="$(realpath "$kvel")"

# The length of a frame in seconds, from the step given to kvel-analyze.
step=10
for ((i = 0; i < ${#analyze_options[@]}; ++i)); do
    case "${analyze_options[i]}" in
    --step) step="${analyze_options[i + 1]:-10}" ;;
    --step=*) step="${analyze_options[i]#--step=}" ;;
    --plot | --plot=*) fail "give --picture to the script, not --plot to kvel-analyze" ;;
    --jobs | --jobs=*) fail "kvel-analyze runs one thread a file here: give --jobs to the script" ;;
    esac
done
[[ "$step" =~ ^(10|20|30|40)$ ]] || fail "bad value '$step' for --step: expected 10, 20, 30 or 40"
frame_samples=$((16000 / step))

# The run's own files, beside the outputs.
state="$output/.kvel-archive"
if [ $resume -eq 1 ]; then
    [ -f "$state/inputs" ] || fail "'$output' holds no run to resume"
else
    if [ -e "$output" ] && [ -n "$(ls -A "$output" 2>/dev/null)" ]; then
        fail "'$output' is not empty: give --resume to go on with the run in it, or name a new folder"
    fi
    if [ $list -eq 1 ]; then
        [ "$source_arg" = "-" ] || [ -r "$source_arg" ] || fail "cannot read the list '$source_arg'"
    else
        [ -d "$source_arg" ] || fail "'$source_arg' is not a folder (give --list for a list of files)"
    fi
    # The inputs, NUL-separated, each as "path to read" and "path to mirror", fixed for good so
    # that a resumed run numbers its jobs as the first did. Gathered before OUTPUT is made, so a
    # bad list leaves nothing behind.
    inputs="$(mktemp)"
    trap 'rm -f "$inputs"' EXIT
    if [ $list -eq 1 ]; then
        declare -A mirror_of=() read_of=()
        separator=$'\n'
        [ $null -eq 0 ] || separator=""
        while IFS= read -r -d "$separator" line || [ -n "$line" ]; do
            [ -n "$line" ] || continue
            case "/$line/" in */../*) fail "$(shown "$line") in the list leads out of its folder with '..'" ;; esac
            normal_path "$line"
            mirror="$normal"
            read_path="/$mirror"
            if [[ "$line" != /* ]]; then
                normal_path "$PWD"
                read_path="/${normal:+$normal/}$mirror"
            fi
            [ -n "$mirror" ] || fail "$(shown "$line") in the list names a folder, not a file"
            # Named twice: analysed once. Two files that would be mirrored alike: refused.
            [ -z "${mirror_of[$read_path]+set}" ] || continue
            if [ -n "${read_of[$mirror]+set}" ]; then
                fail "$(shown "${read_of[$mirror]}") and $(shown "$read_path") in the list would both be written as $(shown "$mirror")"
            fi
            mirror_of[$read_path]="$mirror"
            read_of[$mirror]="$read_path"
            printf '%s\0%s\0' "$read_path" "$mirror"
        done < <(if [ "$source_arg" = "-" ]; then cat; else cat -- "$source_arg"; fi) >"$inputs"
    else
        root="$(realpath "$source_arg")"
        name_tests=()
        IFS=',' read -r -a endings <<<"$extensions"
        for e in "${endings[@]}"; do
            [ ${#name_tests[@]} -eq 0 ] || name_tests+=(-o)
            name_tests+=(-iname "*.${e#.}")
        done
        (cd "$root" && find . -type f \( "${name_tests[@]}" \) -printf '%P\0' | LC_ALL=C sort -z) |
            while IFS= read -r -d '' rel; do printf '%s\0%s\0' "$root/$rel" "$rel"; done >"$inputs"
    fi
    [ -s "$inputs" ] || fail "no recordings in '$source_arg'"
    mkdir -p "$state/notes"
    mv "$inputs" "$state/inputs"
fi
output="$(realpath "$output")"
state="$output/.kvel-archive"

# One input: its output is written under a temporary name and moved into place when complete;
# its status and notes are kept for the summary. A job that ran to its end exits 0 whatever the
# file's status, so that --resume runs again only what was interrupted.
analyze_one() {
    local kvel="$1" output="$2" picture="$3" input="$4" mirror="$5"
    shift 5
    local target="$output/$mirror" notes="$output/.kvel-archive/notes/$mirror"
    mkdir -p "${target%/*}" "${notes%/*}"
    rm -f "$notes.status"
    local status=0
    if [ -n "$picture" ]; then
        "$kvel" --strict --quiet --jobs 1 "$@" --plot "$target.part.$picture" -- "$input" \
            >/dev/null 2>"$notes.txt" || status=$?
        if [ $status -lt 2 ] && [ -f "$target.part.$picture" ]; then
            mv -f "$target.part.$picture" "$target.$picture"
        fi
        rm -f "$target.part.$picture"
    else
        "$kvel" --strict --quiet --jobs 1 "$@" -- "$input" >"$target.part.csv" 2>"$notes.txt" ||
            status=$?
        if [ $status -lt 2 ]; then mv -f "$target.part.csv" "$target.csv"; else rm -f "$target.part.csv"; fi
    fi
    [ $status -le 2 ] || [ $status -eq 127 ] || return $status # stopped by a signal: run it again
    echo "$status" >"$notes.status"
}
export -f analyze_one

parallel_options=(--will-cite --joblog "$state/joblog" -0 -N 2 -q)
[ $resume -eq 0 ] || parallel_options+=(--resume-failed)
[ -z "$jobs" ] || parallel_options+=(--jobs "$jobs")
[ -z "$ssh_command" ] || parallel_options+=(--ssh "$ssh_command")
if [ ${#sshlogins[@]} -gt 0 ]; then
    for s in "${sshlogins[@]}"; do parallel_options+=(--sshlogin "$s"); done
    parallel_options+=(--env analyze_one)
fi
# The jobs' own failures show in the summary; parallel's status is not the run's. Interrupted,
# parallel is told too (the whole process group is, by Ctrl-C), and the table still written.
interrupted=""
parallel_pid=""
for signal in INT TERM HUP; do
    # shellcheck disable=SC2064 # each trap names its own signal
    trap "interrupted=$signal; kill -$signal \$parallel_pid 2>/dev/null || true" "$signal"
done
parallel "${parallel_options[@]}" analyze_one "$kvel" "$output" "$picture" {1} {2} \
    "${analyze_options[@]}" :::: "$state/inputs" &
parallel_pid=$!
# A trapped signal ends the wait early: wait again until parallel is gone.
while kill -0 "$parallel_pid" 2>/dev/null; do wait "$parallel_pid" || true; done
trap - INT TERM HUP

# The last message of kvel-analyze in a job's notes: its end note, or its error. The input's own
# name, which may hold newlines, stands in as one word while the lines are told apart; a line that
# starts neither a message nor the "frames:" summary continues the one before.
last_message() {
    local text="$1" name="'$2'" token=$'\x01'
    while [[ "$name" == *"$token"* ]]; do token+=$'\x02'; done
    text="${text//"$name"/$token}"
    local message="" line
    while IFS= read -r line || [ -n "$line" ]; do
        case "$line" in
        "kvel-analyze: "*) message="${line#kvel-analyze: }" ;;
        "frames: "*) ;;
        *) message+=$'\n'"$line" ;;
        esac
    done <<<"$text"
    printf '%s' "${message//"$token"/$name}"
}

# The summary: one row an input, in the order of the inputs.
summary="$output/summary.tsv"
failed=()
damaged=()
not_run=()
{
    printf 'file\tlength_s\tstatus\tnote\n'
    while IFS= read -r -d '' input && IFS= read -r -d '' mirror; do
        notes="$state/notes/$mirror"
        length=""
        note=""
        if [ -f "$notes.status" ]; then
            status="$(cat "$notes.status")"
            text="$(cat "$notes.txt")"
            frames="$(printf '%s\n' "$text" | sed -n 's/^frames: \([0-9]*\), peak: [0-9]*$/\1/p' | tail -n 1)"
            [ -z "$frames" ] || length="$(awk -v f="$frames" -v n="$frame_samples" 'BEGIN { printf "%.3f", f * n / 16000 }')"
            note="$(last_message "$text" "$input")"
        else
            status=""
            rm -f "$output/$mirror.part.csv" "$output/$mirror.part.$picture"
            if [ -n "$interrupted" ]; then
                note="the run was interrupted before this file was analysed: --resume runs it"
            else
                note="its job did not run to its end (see $state/joblog): --resume runs it again"
            fi
        fi
        case "$status" in
        0) word=ok ;;
        1)
            case "$note" in
            "note: '$input' is cut short"*) word="cut short" ;;
            "note: '$input' is empty"*) word=empty ;;
            *) word=damaged ;;
            esac
            damaged+=("$mirror") ;;
        "") word="not run"; not_run+=("$mirror") ;;
        *) word=failed; failed+=("$mirror") ;;
        esac
        printf '%s\t%s\t%s\t%s\n' "$(field "$mirror")" "$length" "$word" "$(field "$note")"
    done <"$state/inputs"
} >"$summary"

awk -F'\t' '{ for (i = 1; i <= 3; ++i) if (length($i) > w[i]) w[i] = length($i); rows[NR] = $0 }
    END { for (r = 1; r <= NR; ++r) { split(rows[r], f, "\t");
            printf "%-" w[1] "s  %" w[2] "s  %-" w[3] "s  %s\n", f[1], f[2], f[3], f[4] } }' "$summary"
total=$(($(wc -l <"$summary") - 1))
list_names() {
    echo "$1:"
    shift
    for name in "$@"; do printf '  %s\n' "$(field "$name")"; done
}
echo
echo -n "$total files: $((total - ${#damaged[@]} - ${#failed[@]} - ${#not_run[@]})) whole, ${#damaged[@]} cut short, damaged or empty, ${#failed[@]} failed"
[ ${#not_run[@]} -eq 0 ] || echo -n ", ${#not_run[@]} not run"
echo "; the table is in $summary"
[ ${#damaged[@]} -eq 0 ] || list_names "cut short, damaged or empty" "${damaged[@]}"
[ ${#failed[@]} -eq 0 ] || list_names "failed" "${failed[@]}"
[ ${#not_run[@]} -eq 0 ] || list_names "not run" "${not_run[@]}"
if [ -n "$interrupted" ]; then
    echo "interrupted: go on with --resume"
    kill -"$interrupted" $$
fi
[ ${#not_run[@]} -eq 0 ] || exit 3
[ ${#failed[@]} -eq 0 ] || exit 2
[ ${#damaged[@]} -eq 0 ] || exit 1
exit 0
