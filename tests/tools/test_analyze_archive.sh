#!/usr/bin/env bash
# scripts/analyze-archive.sh on a small tree, a cut recording and a text file among good ones:
# on this machine's cores, refusing a folder that is not empty, resumed after an interruption,
# from a list of files, and through ssh to a private sshd that this test starts on a free port
# with its own host key and authorized key. Usage: test_analyze_archive.sh KVEL_ANALYZE SCRIPT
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
check "the cut file is damaged in the summary" [ "$(status_of sub/cut.wav out/summary.tsv)" = damaged ]
check "the text file failed in the summary" [ "$(status_of notes.wav out/summary.tsv)" = failed ]
check "the summary has a row an input" [ "$(($(wc -l <out/summary.tsv) - 1))" -eq ${#taken[@]} ]
check "the cut file's row gives its length and says why" \
    grep -q $'^sub/cut.wav\t0.900\tdamaged\tnote: .* is cut short: it ends after 14978 samples' out/summary.tsv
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
# --resume runs only what was not finished, with the same command line.
cat >gated-kvel <<EOF
#!/usr/bin/env bash
case "\$*" in *sub/cut.wav*) if [ -e "$work/gate-closed" ]; then touch "$work/at-gate"; read -r _ <"$work/gate"; fi ;; esac
exec "$kvel" "\$@"
EOF
chmod +x gated-kvel
mkfifo gate
touch gate-closed
setsid bash "$script" --kvel "$work/gated-kvel" --jobs 1 tree resumed -- --reduce max >stopped.txt 2>&1 &
run_pid=$!
for _ in $(seq 600); do [ -e at-gate ] && break; sleep 0.05; done
check "the run reaches the gate" [ -e at-gate ]
kill -TERM -- "-$run_pid"
wait "$run_pid" 2>/dev/null
run_pid=""
rm -f gate-closed
check "two files were done before the stop" [ -e resumed/good.wav.csv -a ! -e resumed/sub/cut.wav.csv ]
first_done="$(stat -c %Y.%y resumed/good.wav.csv)"
bash "$script" --kvel "$work/gated-kvel" --jobs 1 --resume tree resumed -- --reduce max >resume.txt 2>&1
status=$?
check "the resumed run ends with status 2, as the whole one did" [ $status -eq 2 ]
check "its summary is the whole run's" same_file out/summary.tsv <(sed "s#$work/resumed#$work/out#g" resumed/summary.tsv)
for f in "${whole[@]}" sub/cut.wav; do check "resumed $f as a whole run writes it" same_file "out/$f.csv" "resumed/$f.csv"; done
check "a file done before the stop is not done again" [ "$(stat -c %Y.%y resumed/good.wav.csv)" = "$first_done" ]
check "each job ran to its end once" [ "$(awk -F'\t' 'NR > 1 && $7 == 0 { print $1 }' resumed/.kvel-archive/joblog | sort -n | uniq -d)" = "" ]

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
fi

echo "$failures failed"
[ $failures -eq 0 ]
