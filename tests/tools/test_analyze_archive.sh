#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/analyze-archive.sh on a small tree, a cut recording and a text file among good ones:
# on this machine's cores, refusing a folder that is not empty, interrupted three ways and
# resumed, from a list of files (a file named twice run once); on a tree of names with tabs,
# newlines, quotes, backslashes, a leading dash and more, each in one row of the table; and through
# ssh to a private sshd that this test starts on a free port with its own host key and authorized
# key. Usage: test_analyze_archive.sh KVEL_ANALYZE SCRIPT
set -uo pipefail

kvel="$1"
script="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/kvel-archive-test.XXXXXX")"
sshd_pid=""
run_pid=""
cleanup() {
    [ -z "$run_pid" ] || kill -TERM -- "-$run_pid" 2>/dev/null
    [ -z "$sshd_pid" ] || kill "$sshd_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# GNU parallel keeps its own files under HOME: a private one.
export HOME="$work/home"
mkdir -p "$HOME"
cd "$work"

failures=0
check() {
    local what="$1"
    shift
    if "$@"; then echo "ok: $what"; else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}
same_file() { cmp -s "$1" "$2"; }
status_of() { awk -F'\t' -v f="$1" '$1 == f { print $3 }' "$2"; }

# --- The tree: sox makes the recordings; one is cut short, one is text, one is not taken.
mkdir -p tree/sub/deeper
sox -n -r 16000 -c 1 -b 16 tree/good.wav synth 2 sine 1000
sox -n -r 44100 -c 2 -b 16 "tree/sub/with space.flac" synth 3 sine 700
sox -V1 -n -r 22050 -c 1 -b 16 tree/sub/deeper/tone.ogg synth 2 sine 1500
sox -n -r 16000 -c 1 -b 16 tree/sub/cut.wav synth 2 sine 440
truncate -s 30000 tree/sub/cut.wav
echo "These are notes, not sound." >tree/notes.wav
echo "not taken: not a sound file's ending" >tree/README.txt
taken=("good.wav" "notes.wav" "sub/cut.wav" "sub/deeper/tone.ogg" "sub/with space.flac")
whole=("good.wav" "sub/deeper/tone.ogg" "sub/with space.flac")

# --- On this machine's cores.
bash "$script" --kvel "$kvel" --jobs 2 tree out -- --reduce max >local.txt 2>local.err
status=$?
check "status 2 when a file failed" [ $status -eq 2 ]
for f in "${whole[@]}" sub/cut.wav; do
    "$kvel" --reduce max "tree/$f" >expected.csv 2>/dev/null
    check "$f: its CSV in the mirrored tree, as kvel-analyze writes it" same_file expected.csv "out/$f.csv"
done
check "no CSV for the text file" [ ! -e out/notes.wav.csv ]
check "a file of another ending is not taken" [ ! -e out/README.txt.csv ]
check "no partial outputs left" [ -z "$(find out -name '*.part.*')" ]
for f in "${whole[@]}"; do check "$f is ok in the summary" [ "$(status_of "$f" out/summary.tsv)" = ok ]; done
check "the cut file is cut short in the summary" [ "$(status_of sub/cut.wav out/summary.tsv)" = "cut short" ]
check "the text file failed in the summary" [ "$(status_of notes.wav out/summary.tsv)" = failed ]
check "the summary has a row an input" [ "$(($(wc -l <out/summary.tsv) - 1))" -eq ${#taken[@]} ]
check "the cut file's row gives its length and says why" \
    grep -q $'^sub/cut.wav\t0.900\tcut short\tnote: .* is cut short: it ends after 14978 samples' out/summary.tsv
check "the failed file's row says why" grep -q $'^notes.wav\t\tfailed\tcannot read .* it looks like text' out/summary.tsv
check "the failed and damaged files are listed" \
    grep -Pzq 'cut short, damaged or empty:\n  sub/cut.wav\nfailed:\n  notes.wav\n$' local.txt
check "the table is shown" grep -q '^good.wav  *2.000  ok' local.txt
check "no citation notice, no other noise" [ ! -s local.err ]

# --- An output folder that is not empty is left alone.
before="$(find out -type f -exec md5sum {} + | sort)"
bash "$script" --kvel "$kvel" tree out >again.txt 2>again.err
status=$?
check "status 2 for a folder that is not empty" [ $status -eq 2 ]
check "one line says so" [ "$(cat again.err)" = "analyze-archive: 'out' is not empty: give --resume to go on with the run in it, or name a new folder" ]
check "nothing in it is touched" [ "$(find out -type f -exec md5sum {} + | sort)" = "$before" ]

# --- Interrupted and resumed: the third job waits at a gate, the run is stopped there, and
# --resume runs only what was not finished, with the same command line. Stopped with SIGTERM or
# Ctrl-C's SIGINT to the whole process group, the jobs end at once; with SIGHUP to the script
# alone, the job at the gate is let finish. Either way the table is written, what was not reached
# is "not run", and the script ends by the signal. A terminal leaves SIGINT to a program, where a
# background job here ignores it: perl gives it back.
cat >gated-kvel <<EOF
#!/usr/bin/env bash
case "\$*" in *sub/cut.wav*) if [ -e "$work/gate-closed" ]; then touch "$work/at-gate"; read -r _ <"$work/gate"; fi ;; esac
exec "$kvel" "\$@"
EOF
chmod +x gated-kvel
mkfifo gate
interrupt() {
    local signal="$1" whom="$2" out="$3"
    rm -f at-gate
    touch gate-closed
    setsid perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV' \
        bash "$script" --kvel "$work/gated-kvel" --jobs 1 tree "$out" -- --reduce max >"$out.txt" 2>&1 &
    run_pid=$!
    for _ in $(seq 600); do [ -e at-gate ] && break; sleep 0.05; done
    check "$signal: the run reaches the gate" [ -e at-gate ]
    if [ "$whom" = group ]; then kill -"$signal" -- "-$run_pid"; else kill -"$signal" "$run_pid"; fi
    if [ "$signal" = HUP ]; then
        # The job at the gate goes on once parallel has stopped starting others.
        for _ in $(seq 600); do grep -q 'SIGHUP received' "$out.txt" && break; sleep 0.05; done
        echo open >gate
    fi
    wait "$run_pid" 2>/dev/null
    interrupted_status=$?
    run_pid=""
    rm -f gate-closed
}
not_run_rows() { awk -F'\t' '$3 == "not run" { print $1 }' "$1/summary.tsv" | tr '\n' '|'; }
for how in "INT group 130" "HUP script 129"; do
    read -r signal whom expected <<<"$how"
    out="stopped-$signal"
    interrupt "$signal" "$whom" "$out"
    check "$signal: the script ends by the signal" [ "$interrupted_status" -eq "$expected" ]
    check "$signal: the table is written and says so" grep -q '^interrupted: go on with --resume$' "$out.txt"
    check "$signal: what ran is in the table as it ended" \
        [ "$(status_of good.wav "$out/summary.tsv")/$(status_of notes.wav "$out/summary.tsv")" = ok/failed ]
    if [ "$signal" = HUP ]; then
        check "HUP: the job running is finished" [ "$(status_of sub/cut.wav "$out/summary.tsv")" = "cut short" ]
        check "HUP: the rest are not run" [ "$(not_run_rows "$out")" = "sub/deeper/tone.ogg|sub/with space.flac|" ]
    else
        check "$signal: the job stopped and the rest are not run" \
            [ "$(not_run_rows "$out")" = "sub/cut.wav|sub/deeper/tone.ogg|sub/with space.flac|" ]
    fi
    check "$signal: nothing half written is left" [ -z "$(find "$out" -name '*.part.*')" ]
done
interrupt TERM group resumed
check "TERM: the script ends by the signal" [ "$interrupted_status" -eq 143 ]
check "TERM: not run, not failed" [ "$(not_run_rows resumed)" = "sub/cut.wav|sub/deeper/tone.ogg|sub/with space.flac|" ]
check "TERM: the count says so" grep -q '^5 files: 1 whole, 0 cut short, damaged or empty, 1 failed, 3 not run; ' resumed.txt
check "two files were done before the stop" [ -e resumed/good.wav.csv -a ! -e resumed/sub/cut.wav.csv ]
first_done="$(stat -c %Y.%y resumed/good.wav.csv)"
bash "$script" --kvel "$work/gated-kvel" --jobs 1 --resume tree resumed -- --reduce max >resume.txt 2>&1
status=$?
check "the resumed run ends with status 2, as the whole one did" [ $status -eq 2 ]
check "its summary is the whole run's" same_file out/summary.tsv <(sed "s#$work/resumed#$work/out#g" resumed/summary.tsv)
for f in "${whole[@]}" sub/cut.wav; do check "resumed $f as a whole run writes it" same_file "out/$f.csv" "resumed/$f.csv"; done
check "a file done before the stop is not done again" [ "$(stat -c %Y.%y resumed/good.wav.csv)" = "$first_done" ]
check "each job ran to its end once" [ "$(awk -F'\t' 'NR > 1 && $7 == 0 { print $1 }' resumed/.kvel-archive/joblog | sort -n | uniq -d)" = "" ]

# --- A job killed on its own, as when its machine is lost: "not run", status 3, and --resume
# runs it.
cat >killed-kvel <<EOF
#!/usr/bin/env bash
case "\$*" in *good.wav*) if [ -e "$work/kill-it" ]; then kill -KILL \$\$; fi ;; esac
exec "$kvel" "\$@"
EOF
chmod +x killed-kvel
touch kill-it
bash "$script" --kvel "$work/killed-kvel" tree killed -- --reduce max >killed.txt 2>&1
status=$?
check "a job killed: status 3" [ $status -eq 3 ]
check "a job killed: its row says not run, and why" \
    grep -q $'^good.wav\t\tnot run\tits job did not run to its end (see .*/joblog): --resume runs it again$' killed/summary.tsv
rm kill-it
bash "$script" --kvel "$work/killed-kvel" --resume tree killed -- --reduce max >killed-again.txt 2>&1
status=$?
check "a job killed: resumed, status 2 as the whole run's" [ $status -eq 2 ]
check "a job killed: resumed, the whole run's summary" \
    same_file out/summary.tsv <(sed "s#$work/killed#$work/out#g" killed/summary.tsv)

# --- A list of files, one a line, mirrored as given.
printf '%s\n' tree/good.wav "tree/sub/with space.flac" >list.txt
bash "$script" --kvel "$kvel" --list list.txt listed -- --reduce max >listed.txt 2>&1
status=$?
check "status 0 for a list of whole files" [ $status -eq 0 ]
check "a listed file mirrored as its path" same_file out/good.wav.csv listed/tree/good.wav.csv
check "a listed file with a space mirrored" same_file "out/sub/with space.flac.csv" "listed/tree/sub/with space.flac.csv"
echo "../elsewhere.wav" >bad-list.txt
bash "$script" --kvel "$kvel" --list bad-list.txt badlisted >/dev/null 2>bad.err
status=$?
check "a path out of the list's folder is refused, and nothing made" [ $status -eq 2 -a ! -e badlisted ]
check "one line says why" [ "$(cat bad.err)" = "analyze-archive: '../elsewhere.wav' in the list leads out of its folder with '..'" ]

# --- Any name: each file in one row of four fields, its name and note escaped (\\ \t \n \r),
# its output where it belongs. A cut file whose name holds a tab and a newline says so.
names=($'tab\there.wav' $'new\nline.wav' "it's \"quoted\".wav" -dash.wav 'ünïcødé — 音.wav'
    'back\slash.wav' $'cr\r.wav' $'fake\nkvel-analyze: note.wav' $'frames: 3, peak: 4\n.wav'
    'sub dir/-x.wav' $'trailing newline\n/a.wav')
cut_name=$'cut\tshort\n.wav'
mkdir -p "odd/sub dir" $'odd/trailing newline\n'
for n in "${names[@]}"; do cp tree/good.wav "odd/$n"; done
cp tree/sub/cut.wav "odd/$cut_name"
decode() { awk -F'\t' 'NR > 1 { print $1 }' "$1" | while IFS= read -r f; do printf '%b\0' "$f"; done; }
expected_names() { printf '%s\0' "${names[@]}" "$cut_name" | LC_ALL=C sort -z; }
check_odd() {
    local where="$1" out="$2" status="$3"
    check "$where: odd names: status 1, one file cut short" [ "$status" -eq 1 ]
    check "$where: odd names: a row a file, four fields each" \
        [ "$(awk -F'\t' 'NF == 4' "$out/summary.tsv" | wc -l)" -eq $((${#names[@]} + 2)) -a \
        "$(wc -l <"$out/summary.tsv")" -eq $((${#names[@]} + 2)) ]
    check "$where: odd names: each name once, as it is, in order" cmp -s <(decode "$out/summary.tsv") <(expected_names)
    check "$where: odd names: all ok but the cut one" \
        [ "$(awk -F'\t' 'NR > 1 { print $3 }' "$out/summary.tsv" | sort | uniq -c | awk '{ $1 = $1 } 1')" = "1 cut short
${#names[@]} ok" ]
    for n in "${names[@]}"; do
        check "$where: odd names: $(printf '%q' "$n").csv in place" same_file out/good.wav.csv "$out/$n.csv"
    done
    local row note message
    row="$(awk -F'\t' -v f='cut\\tshort\\n.wav' '$1 == f' "$out/summary.tsv")"
    note="$(printf '%b' "$(printf '%s' "$row" | cut -f 4)")"
    message="$("$kvel" --strict --quiet --jobs 1 --reduce max -- "$work/odd/$cut_name" 2>&1 >/dev/null)"
    message="${message#kvel-analyze: }"
    message="${message%$'\n'frames: *}"
    check "$where: the cut file is cut short, its note whole" \
        [ "$(printf '%s' "$row" | cut -f 3)" = "cut short" -a "$note" = "$message" ]
}
bash "$script" --kvel "$kvel" --jobs 3 odd odd-out -- --reduce max >odd.txt 2>odd.err
check_odd here odd-out $?
check "odd names: no noise" [ ! -s odd.err ]
check "odd names: the list of cut files names it escaped" grep -q '^  cut\\tshort\\n.wav$' odd.txt

# --- Named twice in a list, also by its absolute path: run once. A list of NUL-separated names takes a newline in a name.
printf '%s\n' odd/-dash.wav ./odd/-dash.wav odd//-dash.wav "$work/odd/./-dash.wav" \
    "odd/it's \"quoted\".wav" >twice.txt
bash "$script" --kvel "$kvel" --list twice.txt twice -- --reduce max >twice.out 2>&1
status=$?
check "named twice: status 0" [ $status -eq 0 ]
check "named twice: one job and one row each" \
    [ "$(($(wc -l <twice/.kvel-archive/joblog) - 1))$(cut -f 1 twice/summary.tsv | tr '\n' '|')" = "2file|odd/-dash.wav|odd/it's \"quoted\".wav|" ]
cp tree/good.wav $'odd/ends in a newline\n'
printf 'odd/%s\0' "${names[1]}" "${names[0]}" "${names[1]}" $'ends in a newline\n' |
    bash "$script" --kvel "$kvel" --list --null - nul -- --reduce max >nul.out 2>&1
status=$?
check "NUL-separated: status 0, the newline's name once" \
    [ $status -eq 0 -a "$(cut -f 1 nul/summary.tsv | tr '\n' '|')" = 'file|odd/new\nline.wav|odd/tab\there.wav|odd/ends in a newline\n|' ]
check "NUL-separated: its CSV in place" same_file out/good.wav.csv "nul/odd/${names[1]}.csv"
check "NUL-separated: a name ending in a newline keeps it" same_file out/good.wav.csv $'nul/odd/ends in a newline\n.csv'
rm $'odd/ends in a newline\n'
printf '%s\n' /odd/x.wav odd/x.wav >clash.txt
bash "$script" --kvel "$kvel" --list clash.txt clash >/dev/null 2>clash.err
status=$?
check "two files mirrored alike: refused, nothing made" [ $status -eq 2 -a ! -e clash ]
check "one line says which" [ "$(cat clash.err)" = "analyze-archive: '/odd/x.wav' and '$work/odd/x.wav' in the list would both be written as 'odd/x.wav'" ]

# --- Through ssh to a private sshd on localhost.
mkdir -m 700 sshd
ssh-keygen -q -t ed25519 -N '' -f sshd/host_key
ssh-keygen -q -t ed25519 -N '' -f sshd/user_key
cp sshd/user_key.pub sshd/authorized_keys
free_port() { perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1)->sockport'; }
start_sshd() {
    local port="$1"
    cat >sshd/sshd_config <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $work/sshd/host_key
AuthorizedKeysFile $work/sshd/authorized_keys
PidFile $work/sshd/sshd.pid
UsePAM no
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
MaxStartups 50
EOF
    : >sshd/log
    if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ]; then
        # As root sshd wants its empty folder /run/sshd: a private one, in a mount namespace of
        # its own, so that nothing of the system's is touched.
        unshare -m --propagation private sh -c \
            'mount -t tmpfs kvel-sshd /run && mkdir -m 755 /run/sshd && exec /usr/sbin/sshd -D -e -f "$1"' \
            sh "$work/sshd/sshd_config" 2>>sshd/log &
    else
        /usr/sbin/sshd -D -e -f "$work/sshd/sshd_config" 2>>sshd/log &
    fi
    sshd_pid=$!
    # Ready when it says it listens; gone when the port was taken meanwhile.
    for _ in $(seq 400); do
        grep -q "Server listening on 127.0.0.1 port $port" sshd/log && return 0
        kill -0 "$sshd_pid" 2>/dev/null || break
        sleep 0.025
    done
    kill "$sshd_pid" 2>/dev/null
    wait "$sshd_pid" 2>/dev/null
    sshd_pid=""
    return 1
}
port=""
for _ in 1 2 3 4 5; do
    candidate="$(free_port)"
    if start_sshd "$candidate"; then port="$candidate"; break; fi
done
check "a private sshd listens on a free port" [ -n "$port" ] || cat sshd/log
if [ -n "$port" ]; then
    cat >sshd/ssh_config <<EOF
Host kvel-test-host
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $work/sshd/user_key
  IdentitiesOnly yes
  UserKnownHostsFile $work/sshd/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
EOF
    echo "[127.0.0.1]:$port $(cat sshd/host_key.pub)" >sshd/known_hosts
    bash "$script" --kvel "$kvel" --ssh "ssh -F $work/sshd/ssh_config" --sshlogin 2/kvel-test-host \
        tree remote -- --reduce max >remote.txt 2>remote.err
    status=$?
    check "through ssh: status 2, as on this machine" [ $status -eq 2 ]
    check "through ssh: every job ran on the other host" \
        [ "$(awk -F'\t' 'NR > 1 { print $2 }' remote/.kvel-archive/joblog | sort -u)" = kvel-test-host ]
    check "through ssh: a job an input" [ "$(($(wc -l <remote/.kvel-archive/joblog) - 1))" -eq ${#taken[@]} ]
    for f in "${whole[@]}" sub/cut.wav; do check "through ssh: $f as on this machine" same_file "out/$f.csv" "remote/$f.csv"; done
    check "through ssh: the same summary" same_file out/summary.tsv <(sed "s#$work/remote#$work/out#g" remote/summary.tsv)
    check "through ssh: no citation notice, no other noise" [ ! -s remote.err ] || cat remote.err
    bash "$script" --kvel "$kvel" --ssh "ssh -F $work/sshd/ssh_config" --sshlogin 2/kvel-test-host \
        odd odd-remote -- --reduce max >odd-remote.txt 2>&1
    check_odd "through ssh" odd-remote $?
    check "through ssh: odd names: the same summary" \
        same_file odd-out/summary.tsv <(sed "s#$work/odd-remote#$work/odd-out#g" odd-remote/summary.tsv)
fi

echo "$failures failed"
[ $failures -eq 0 ]
