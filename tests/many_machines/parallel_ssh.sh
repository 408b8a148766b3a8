#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The recipe of doc/many-machines.md run for real: GNU parallel spreads 200 files over
# two ssh logins (an sshd of our own on 127.0.0.1), the run is killed part way through
# and finished with --resume. Both ways:
#   shared    every host sees the same folder: -o out/ in it, ten files a job
#   transfer  --transferfile/--return/--cleanup: each file copied into a separate remote
#             folder, encrypted there, its output brought back beside it
# The kill is made deterministic: one job is held by strace at the call that gives its
# output a name (its data already written), then the scheduler is killed without a
# chance to log anything, that held job killed, and the rest of the run ended. Checked
# after the kill and after the resume: every output present decrypts back to its source,
# the held one is absent, and no partial file or hidden temporary is anywhere; after the
# resume all 200 are there and the remote folder is empty.
#
# Usage: parallel_ssh.sh PATH-TO-QUILLFORT   (KEEP_WORK=1 keeps its folder, to look into)
set -euo pipefail
shopt -s nullglob

program=$(realpath "${1:?usage: parallel_ssh.sh PATH-TO-QUILLFORT}")
here=$(cd "$(dirname "$0")" && pwd)
for tool in parallel rsync strace perl; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps installs it)"
    exit 77
  fi
done
if ! strace -f -o /dev/null true 2>/dev/null; then
  echo "SKIP: strace cannot trace here (ptrace refused), and it holds the job that is killed"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillfort-parallel.XXXXXX")
# shellcheck source=local_sshd.sh
source "$here/local_sshd.sh"
runPid=""
cleanup() {
  [ -z "$runPid" ] || endSession "$runPid"
  stopLocalSshd
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
if ! startLocalSshd "$work/ssh"; then
  echo "SKIP: $sshdReason"
  exit 77
fi
echo "sshd on 127.0.0.1, logins qf-a and qf-b"

# GNU parallel keeps its files here, never asks to be cited, and rsync passes names
# with spaces through to the remote side as parallel quotes them.
export PARALLEL_HOME=$work/parallel-home RSYNC_OLD_ARGS=1
password="many machines"
files=200
held=f045
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# 200 sources of 1 byte to 64 KiB, a few with spaces in their names; the same in both ways.
mkdir sources
for ((i = 0; i < files; ++i)); do
  name=$(printf 'f%03d' "$i")
  ((i % 50 == 7)) && name="$name with spaces.txt"
  head -c $((1 + (i * 7919) % 65536)) /dev/urandom >"sources/$name"
done
# The password: on every host, readable by its owner only, never on a command line.
printf '%s\n' "$password" >key
chmod 600 key

# What a job runs: quillfort, except that the first job given the held file waits at
# the link that names its output (its bytes written to an unnamed file by then).
cat >hold-once <<EOF
#!/usr/bin/env bash
for argument; do
  if [ "\${argument##*/}" = "$held" ] && rm "$work/armed" 2>/dev/null; then
    exec strace -f -o "$work/held.trace" -e trace=linkat -e inject=linkat:delay_enter=600s "$program" "\$@"
  fi
done
exec "$program" "\$@"
EOF
chmod +x hold-once

# Ends every process of the session SID: the scheduler first, with SIGKILL, so it logs
# nothing more; then the ssh and rsync clients it started, with SIGTERM (rsync removes
# its own temporary then).
endSession() {
  local sid=$1 pid
  kill -KILL "$sid" 2>/dev/null || true
  for pid in $(ps -e -o pid= -o sid= | awk -v s="$sid" '$2 == s { print $1 }'); do
    kill -TERM "$pid" 2>/dev/null || true
  done
  { wait "$sid"; } 2>/dev/null || true # no "Killed" notice
}

# The processes a run left on the "remote" side: those working in FOLDER.
remoteProcesses() {
  local folder=$1 link pid
  for link in /proc/[0-9]*/cwd; do
    pid=${link#/proc/}
    pid=${pid%/cwd}
    [ "$pid" != $$ ] || continue
    case $(readlink "$link" 2>/dev/null) in "$folder" | "$folder"/* | "$folder (deleted)") echo "$pid" ;; esac
  done
  return 0
}

# Waits until the joblog LOG records COUNT jobs and the held job waits at its link.
waitForKillPoint() {
  local log=$1 count=$2 tries
  for ((tries = 0; tries < 1200; ++tries)); do
    if [ -f "$log" ] && (($(tail -n +2 "$log" | wc -l) >= count)) && grep -q 'linkat(' held.trace 2>/dev/null; then
      return 0
    fi
    kill -0 "$runPid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Kills the run in the background (RUNPID) at that point; REMOTE is the folder its jobs
# work in, whose processes it waits for (or ends, after 20 s).
killRun() {
  local remote=$1 pid tries
  kill -STOP "$runPid"
  # Killed while strace holds it, the held program dies when strace lets go, before
  # the link is made.
  pid=$(awk '/linkat\(/ { print $1; exit }' held.trace)
  local tracer
  tracer=$(awk '/^PPid:/ { print $2 }' "/proc/$pid/status") # the pid may be a thread's
  kill -KILL "$pid"
  kill -KILL "$tracer"
  endSession "$runPid"
  runPid=""
  for ((tries = 0; tries < 200; ++tries)); do
    [ -n "$(remoteProcesses "$remote")" ] || return 0
    sleep 0.1
  done
  echo "note: ending what the killed run left working in $remote: $(remoteProcesses "$remote" | tr '\n' ' ')"
  for pid in $(remoteProcesses "$remote"); do kill -KILL "$pid" 2>/dev/null || true; done
}

# Checks the outputs in the folder OUTPUTS, named SOURCE.quillforted: each decrypts back
# to its source as it was made; besides them OUTPUTS holds only sources (when they share
# it); no hidden file is anywhere the run worked. AFTER is "kill" or "resume": after the
# kill the held output is missing and some others are there, after the resume all are.
checkOutputs() {
  local what=$1 outputs=$2 after=$3
  local hidden
  hidden=$(find "$work/shared" "$work/local" "$work/remote" -name '.*' 2>/dev/null | head -n 3 || true)
  [ -z "$hidden" ] || fail "$what, after the $after: hidden files left: $hidden"
  local file name present=()
  for file in "$outputs"/*; do
    name=${file##*/}
    if [[ $name == *.quillforted ]]; then
      present+=("$file")
    elif [ "$outputs" != "$work/local/src" ] || [ ! -f "sources/$name" ]; then
      fail "$what, after the $after: $file is no output"
    fi
  done
  rm -rf decrypted && mkdir decrypted
  if ((${#present[@]})); then
    "$program" d -q --password-file key -i "${present[@]}" -o decrypted/ ||
      fail "$what, after the $after: decrypting the outputs failed"
  fi
  for file in "${present[@]}"; do
    name=${file##*/}
    name=${name%.quillforted}
    cmp -s "sources/$name" "decrypted/$name" || fail "$what, after the $after: $name does not decrypt back"
  done
  echo "$what, after the $after: ${#present[@]} outputs checked against their sources"
  if [ "$after" = kill ]; then
    [ ! -e "$outputs/$held.quillforted" ] || fail "$what: the killed job's output is there"
    ((${#present[@]} > 0 && ${#present[@]} < files)) ||
      fail "$what: the kill came at no point part way (${#present[@]} of $files outputs)"
  else
    ((${#present[@]} == files)) || fail "$what: ${#present[@]} of $files outputs after the resume"
  fi
}

# Every job of the joblog LOG (JOBS of them) ended with status 0, in one run or the other.
checkJoblog() {
  local what=$1 log=$2 jobs=$3 succeeded
  succeeded=$(awk -F '\t' 'NR > 1 && $7 == 0 { print $1 }' "$log" | sort -u | wc -l)
  ((succeeded == jobs)) || fail "$what: $succeeded of $jobs jobs succeeded in the joblog"
}

ssh=(--ssh "ssh -F $sshConfig")

# The shared way: the sources and out/ in one folder every host sees at the same path.
mkdir -p shared/src shared/out
cp sources/* shared/src/
(cd shared && find src -type f | sort >list)
shared=(parallel --will-cite "${ssh[@]}" -S 2/qf-a,2/qf-b --workdir "$work/shared"
  --joblog "$work/shared.joblog" -n 10 --arg-file "$work/shared/list")
sharedJob="$work/hold-once e -q -f --password-file $work/key -o out/ -i"
touch armed
(cd shared && exec setsid "${shared[@]}" "$sharedJob") >shared.log 2>&1 &
runPid=$!
if waitForKillPoint shared.joblog 10; then
  killRun "$work/shared"
  checkOutputs shared "$work/shared/out" kill
  (cd shared && exec "${shared[@]}" --resume "$sharedJob") >>shared.log 2>&1 || fail "shared: the resumed run failed: $(tail -n 3 shared.log)"
  checkOutputs shared "$work/shared/out" resume
  checkJoblog shared shared.joblog $((files / 10))
else
  fail "shared: the run ended or stalled before the held job (log: $(tail -n 3 shared.log))"
fi

# The transfer way: each file copied into a folder of its own job on the remote host,
# encrypted there with the remote host's key file, its output brought back beside it and
# both removed from the remote host. --cleanup removes every folder it empties up the
# path, so one file stays in the remote folder: jobs never see it vanish under them.
mkdir -p local/src remote
cp sources/* local/src/
(cd local && find src -type f | sort >list)
cp key remote-key
touch remote/keep
transfer=(parallel --will-cite "${ssh[@]}" -S 3/qf-a,3/qf-b --workdir "$work/remote/{#}"
  --transferfile {} --return {}.quillforted --cleanup
  --joblog "$work/transfer.joblog" --arg-file "$work/local/list")
transferJob="$work/hold-once e -q -f --password-file $work/remote-key -i {}"
touch armed
rm -f held.trace
(cd local && exec setsid "${transfer[@]}" "$transferJob") >transfer.log 2>&1 &
runPid=$!
if waitForKillPoint transfer.joblog 100; then
  killRun "$work/remote"
  [ -z "$(find remote -name "$held.quillforted")" ] || fail "transfer: the killed job's output is in the remote folder"
  checkOutputs transfer "$work/local/src" kill
  (cd local && exec "${transfer[@]}" --resume "$transferJob") >>transfer.log 2>&1 || fail "transfer: the resumed run failed: $(tail -n 3 transfer.log)"
  checkOutputs transfer "$work/local/src" resume
  if [ -n "$(find remote -mindepth 1 ! -name keep | head -n 1)" ]; then
    fail "transfer: left in the remote folder: $(find remote -mindepth 1 ! -name keep | head -n 3 | tr '\n' ' ')"
  fi
  checkJoblog transfer transfer.joblog "$files"
else
  fail "transfer: the run ended or stalled before the held job (log: $(tail -n 3 transfer.log))"
fi

if ((failures)); then
  echo "$failures failures"
  exit 1
fi
echo "both ways: killed part way, resumed, every output whole and nothing left behind"
