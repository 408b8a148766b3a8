# SPDX-License-Identifier: Apache-2.0
# An sshd of our own on 127.0.0.1, for running GNU parallel's --sshlogin recipes on
# this machine: a temporary host key and user key, a free port, and an ssh client
# configuration with two names for it (qf-a and qf-b), so one machine can stand for
# two. Sourced by tests/many_machines/parallel_ssh.sh and bench/many_machines.sh.
#
# Two things keep its many short ssh sessions cheap and independent of the account:
# the client shares one connection (ControlMaster), and sessions start at SHLVL 1, so
# bash does not read the account's ~/.bashrc for ssh commands (a slow or talkative one
# would slow or break rsync and GNU parallel). Their TMPDIR is inside FOLDER, so what a
# killed job leaves there goes with it.
#
#   startLocalSshd FOLDER   starts it (FOLDER is made, and holds the keys and logs);
#                           sets sshConfig (for ssh -F) and sshdPid; on failure returns 1
#                           with the reason in sshdReason
#   stopLocalSshd           ends it

sshConfig=""
sshdPid=""
sshdReason=""

startLocalSshd() {
  local folder=$1 sshd
  sshd=$(command -v sshd || echo /usr/sbin/sshd)
  if [ ! -x "$sshd" ] || ! command -v ssh >/dev/null || ! command -v ssh-keygen >/dev/null; then
    sshdReason="sshd, ssh or ssh-keygen is not installed (scripts/install-deps installs openssh-server and openssh-client)"
    return 1
  fi
  mkdir -p "$folder"
  chmod 700 "$folder"
  ssh-keygen -q -t ed25519 -N "" -C quillfort-host -f "$folder/host_key" || {
    sshdReason="ssh-keygen could not make a host key"
    return 1
  }
  ssh-keygen -q -t ed25519 -N "" -C quillfort-user -f "$folder/user_key" || {
    sshdReason="ssh-keygen could not make a user key"
    return 1
  }
  cp "$folder/user_key.pub" "$folder/authorized_keys"
  mkdir -p "$folder/tmp" # the sessions' TMPDIR, where GNU parallel puts its job scripts
  echo "quillfort-local-sshd $(cut -d' ' -f1-2 "$folder/host_key.pub")" >"$folder/known_hosts"
  # As root, sshd wants its privilege separation folder; the system's service makes it.
  if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ]; then
    mkdir -p /run/sshd && chmod 755 /run/sshd
  fi

  local user attempt port
  user=$(id -un)
  for ((attempt = 0; attempt < 20; ++attempt)); do
    port=$((20000 + RANDOM % 30000))
    if command -v ss >/dev/null && [ -n "$(ss -Htln "sport = :$port" 2>/dev/null)" ]; then
      continue
    fi
    cat >"$folder/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $folder/host_key
PidFile $folder/sshd.pid
AuthorizedKeysFile $folder/authorized_keys
AllowUsers $user
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PrintMotd no
MaxStartups 200
MaxSessions 200
SetEnv SHLVL=1 TMPDIR=$folder/tmp
LogLevel ERROR
EOF
    cat >"$folder/ssh_config" <<EOF
Host qf-a qf-b
  HostName 127.0.0.1
  Port $port
  User $user
  IdentityFile $folder/user_key
  IdentitiesOnly yes
  HostKeyAlias quillfort-local-sshd
  UserKnownHostsFile $folder/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 10
  ControlMaster auto
  ControlPath $folder/master-%C
  ControlPersist 60
  LogLevel ERROR
EOF
    if ! "$sshd" -t -f "$folder/sshd_config" 2>"$folder/sshd.log"; then
      sshdReason="sshd refuses its configuration: $(head -n 1 "$folder/sshd.log")"
      return 1
    fi
    "$sshd" -D -e -f "$folder/sshd_config" </dev/null 2>>"$folder/sshd.log" &
    sshdPid=$!
    sshConfig=$folder/ssh_config
    local wait
    for ((wait = 0; wait < 50; ++wait)); do
      if ssh -F "$sshConfig" qf-a true </dev/null 2>>"$folder/ssh.log"; then
        return 0
      fi
      kill -0 "$sshdPid" 2>/dev/null || break # it could not listen there: another port
      sleep 0.1
    done
    if kill -0 "$sshdPid" 2>/dev/null; then
      stopLocalSshd
      sshdReason="sshd runs for 127.0.0.1:$port, but ssh cannot log in there: $(tail -n 1 "$folder/ssh.log")"
      return 1
    fi
    stopLocalSshd
  done
  sshdReason="sshd could not start on 127.0.0.1: $(tail -n 1 "$folder/sshd.log")"
  return 1
}

stopLocalSshd() {
  # The shared connection outlives its first client: end it first.
  [ -z "$sshConfig" ] || ssh -F "$sshConfig" -O exit qf-a >/dev/null 2>&1 || true
  if [ -n "$sshdPid" ]; then
    kill "$sshdPid" 2>/dev/null || true
    wait "$sshdPid" 2>/dev/null || true
  fi
  sshdPid=""
}
