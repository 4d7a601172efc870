#!/usr/bin/env bash
# A single-node Slurm cluster on 127.0.0.1 for tests and benchmarks, run as
# root without any system service: MUNGE, slurmctld and slurmd are started
# by hand, and every file they use (configuration, MUNGE key, socket, pid,
# log and seed files, Slurm state, spool, pid and log files) lives in one
# short temporary folder, which is removed again on the way down.
#
#   scripts/slurm-local.sh up [ENVFILE]   start; print the folder; with
#                                         ENVFILE, also write SLURM_CONF=...
#                                         and PELVOR_SLURM_DIR=... into it
#   scripts/slurm-local.sh down DIR|ENVFILE
#                                         cancel every job, stop the daemons
#                                         by process id, remove the folder
#   scripts/slurm-local.sh run CMD ARG... up, run CMD with SLURM_CONF set,
#                                         down (also when CMD fails or the
#                                         script is interrupted); CMD's status
#
# The cluster: one node with the CPUs and memory `slurmd -C` reports, one
# partition "local", no accounting, linuxproc process tracking, no cgroups
# where Slurm can be told so (CgroupPlugin=disabled), and settings that make
# small jobs quick (MinJobAge=2, batch_sched_delay=0).
set -euo pipefail

die() { echo "slurm-local: $*" >&2; exit 1; }

# Dies with the last lines of a daemon's log: the folder that holds the log
# is removed on the way out, so they are shown here.
die_log() {
  local log=$1
  shift
  echo "slurm-local: $*" >&2
  if [ -s "$log" ]; then
    echo "slurm-local: the end of $(basename "$log"):" >&2
    tail -n 15 "$log" | sed 's/^/  /' >&2
  fi
  exit 1
}

# Ports that something listens on or uses, from the kernel's tables.
used_ports() {
  local f
  for f in /proc/net/tcp /proc/net/tcp6 /proc/net/udp /proc/net/udp6; do
    [ -r "$f" ] || continue
    while read -r _ local _; do
      case "$local" in *:*) echo $((16#${local##*:})) ;; esac
    done <"$f"
  done
}

# Two free ports in 20000..39999.
pick_ports() {
  local used p picked=()
  used=" $(used_ports | tr '\n' ' ') "
  while [ "${#picked[@]}" -lt 2 ]; do
    p=$((20000 + RANDOM % 20000))
    case "$used" in *" $p "*) continue ;; esac
    [ "${#picked[@]}" -eq 1 ] && [ "${picked[0]}" = "$p" ] && continue
    picked+=("$p")
  done
  echo "${picked[@]}"
}

# Waits up to $2 tenths of a second for a file to exist.
wait_for_file() {
  local i
  for ((i = 0; i < $2; i++)); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# cgroup.conf for the cluster: CgroupPlugin=disabled where the Slurm
# library behind slurmd ($1) knows that value, which it names in its own
# messages; otherwise nothing, and no file is written, for the defaults.
cgroup_conf() {
  local slurmd=$1 lib
  lib=$(ldd "$slurmd" 2>/dev/null | sed -n 's/^[[:space:]]*libslurm[^ ]* => \(\/[^ ]*\) .*/\1/p')
  # shellcheck disable=SC2086
  if grep -aqF 'CgroupPlugin=disabled' "$slurmd" $lib; then
    echo "CgroupPlugin=disabled"
  fi
  return 0
}

pids_of() {
  local dir=$1 f
  for f in slurmd.pid slurmctld.pid munged.pid; do
    [ -s "$dir/$f" ] && cat "$dir/$f"
  done
  # The pids recorded when the daemons were started, in case a pid file is
  # not there yet.
  [ -s "$dir/started.pids" ] && cat "$dir/started.pids"
  return 0
}

cmd_down() {
  local arg=${1:-} dir
  [ -n "$arg" ] || die "usage: slurm-local.sh down DIR|ENVFILE"
  if [ ! -e "$arg" ]; then
    echo "slurm-local: nothing to take down ($arg is not there)"
    return 0
  fi
  local envfile=""
  if [ -f "$arg" ]; then
    envfile=$arg
    dir=$(sed -n 's/^PELVOR_SLURM_DIR=//p' "$arg")
  else
    dir=$arg
  fi
  [ -n "$dir" ] && [ -f "$dir/slurm-local.marker" ] || die "not a folder made by slurm-local.sh: ${dir:-$arg}"
  if [ -f "$dir/slurm.conf" ] && [ -s "$dir/slurmctld.pid" ]; then
    # Jobs first, so that slurmd ends their steps before it stops.
    SLURM_CONF=$dir/slurm.conf timeout 5 scancel --quiet --user="$(id -un)" 2>/dev/null || true
    local i
    for ((i = 0; i < 30; i++)); do
      [ -z "$(SLURM_CONF=$dir/slurm.conf timeout 5 squeue -h -o %i 2>/dev/null)" ] && break
      sleep 0.1
    done
  fi
  local pids p i alive
  pids=$(pids_of "$dir" | sort -u)
  for p in $pids; do kill -TERM "$p" 2>/dev/null || true; done
  for ((i = 0; i < 50; i++)); do
    alive=0
    for p in $pids; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  for p in $pids; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$dir"
  [ -z "$envfile" ] || rm -f "$envfile"
}

cmd_up() {
  local envfile=${1:-}
  local sbin=/usr/sbin
  for p in munged slurmctld slurmd; do
    [ -x "$sbin/$p" ] || command -v "$p" >/dev/null || die "$p is not installed (run scripts/install-deps.sh)"
  done
  command -v sinfo >/dev/null || die "sinfo is not installed (run scripts/install-deps.sh)"
  [ "$(id -u)" -eq 0 ] || die "needs root (slurmd starts jobs as their users)"

  # Unix socket paths must fit in 108 bytes: keep the folder short.
  local dir
  dir=$(mktemp -d /tmp/slurm.XXXXXX)
  chmod 0755 "$dir"
  touch "$dir/slurm-local.marker"
  # Anything that fails from here on takes the folder and daemons down again.
  trap 'cmd_down "$dir" >/dev/null 2>&1 || true' EXIT

  mkdir -p "$dir/state" "$dir/spool"
  head -c 1024 /dev/urandom >"$dir/munge.key"
  chmod 0600 "$dir/munge.key"
  local munged=$sbin/munged
  [ -x "$munged" ] || munged=$(command -v munged)
  # munged stamps each credential with an origin address, by default the
  # one the host name resolves to; where the name does not resolve it warns
  # and uses 0.0.0.0. Every daemon and client here talks over 127.0.0.1, so
  # that is the origin, where munged lets it be set (Slurm ignores a
  # loopback or null origin alike).
  local munged_opts=()
  if "$munged" --help 2>/dev/null | grep -q -- '--origin='; then
    munged_opts+=(--origin=127.0.0.1)
  fi
  "$munged" --force --socket="$dir/munge.sock" --key-file="$dir/munge.key" \
    --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" --seed-file="$dir/munged.seed" \
    "${munged_opts[@]}" || die_log "$dir/munged.log" "munged did not start"
  wait_for_file "$dir/munge.sock" 50 || die_log "$dir/munged.log" "munged made no socket"

  local node cpus boards sockets cores threads memory
  local conf_line
  conf_line=$("$sbin/slurmd" -C | head -n 1)
  node=$(sed -n 's/.*NodeName=\([^ ]*\).*/\1/p' <<<"$conf_line")
  cpus=$(sed -n 's/.*CPUs=\([0-9]*\).*/\1/p' <<<"$conf_line")
  boards=$(sed -n 's/.*Boards=\([0-9]*\).*/\1/p' <<<"$conf_line")
  sockets=$(sed -n 's/.*SocketsPerBoard=\([0-9]*\).*/\1/p' <<<"$conf_line")
  cores=$(sed -n 's/.*CoresPerSocket=\([0-9]*\).*/\1/p' <<<"$conf_line")
  threads=$(sed -n 's/.*ThreadsPerCore=\([0-9]*\).*/\1/p' <<<"$conf_line")
  memory=$(sed -n 's/.*RealMemory=\([0-9]*\).*/\1/p' <<<"$conf_line")
  [ -n "$node" ] && [ -n "$cpus" ] || die "cannot read the node from 'slurmd -C': $conf_line"

  local ports ctld_port slurmd_port
  read -r ctld_port slurmd_port <<<"$(pick_ports)"
  : >"$dir/plugstack.conf"
  # slurmd loads a cgroup plugin at start even when nothing uses cgroups,
  # and by default picks v1 or v2 from what is mounted on /sys/fs/cgroup;
  # with nothing mounted there (a container or chroot without cgroups) it
  # stops with "No filesystem mounted on /sys/fs/cgroup". This cluster
  # tracks processes through /proc and binds no tasks, so where Slurm has
  # CgroupPlugin=disabled, cgroups are switched off; an older Slurm keeps
  # its default and needs a cgroup file system.
  local cgroup_settings
  cgroup_settings=$(cgroup_conf "$sbin/slurmd")
  [ -z "$cgroup_settings" ] || echo "$cgroup_settings" >"$dir/cgroup.conf"
  cat >"$dir/slurm.conf" <<EOF
ClusterName=pelvorlocal
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge.sock
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
PlugStackConfig=$dir/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
SchedulerParameters=batch_sched_delay=0
MinJobAge=2
KillWait=5
ReturnToService=2
MpiDefault=none
SwitchType=switch/none
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus Boards=${boards:-1} SocketsPerBoard=${sockets:-1} CoresPerSocket=${cores:-$cpus} ThreadsPerCore=${threads:-1} RealMemory=${memory:-1} State=UNKNOWN
PartitionName=local Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF=$dir/slurm.conf

  # -i: a fresh state each time, nothing left from an earlier cluster.
  "$sbin/slurmctld" -i -f "$dir/slurm.conf" || die_log "$dir/slurmctld.log" "slurmctld did not start"
  wait_for_file "$dir/slurmctld.pid" 50 || die_log "$dir/slurmctld.log" "slurmctld wrote no pid file"
  cat "$dir/slurmctld.pid" >>"$dir/started.pids"
  "$sbin/slurmd" -f "$dir/slurm.conf" -N "$node" || die_log "$dir/slurmd.log" "slurmd did not start"
  wait_for_file "$dir/slurmd.pid" 50 || die_log "$dir/slurmd.log" "slurmd wrote no pid file"
  cat "$dir/slurmd.pid" >>"$dir/started.pids"
  cat "$dir/munged.pid" >>"$dir/started.pids"

  local i state=""
  for ((i = 0; i < 300; i++)); do
    state=$(sinfo -h -N -o %T 2>/dev/null | head -n 1 || true)
    [ "$state" = idle ] && break
    sleep 0.1
  done
  [ "$state" = idle ] || die_log "$dir/slurmctld.log" "the node did not become idle (state '${state:-none}')"

  if [ -n "$envfile" ]; then
    printf 'SLURM_CONF=%s\nPELVOR_SLURM_DIR=%s\n' "$dir/slurm.conf" "$dir" >"$envfile"
  fi
  trap - EXIT
  echo "$dir"
}

cmd_run() {
  [ $# -gt 0 ] || die "usage: slurm-local.sh run CMD ARG..."
  local dir rc=0
  dir=$(cmd_up)
  # shellcheck disable=SC2064
  trap "cmd_down '$dir' >/dev/null 2>&1 || true" EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  SLURM_CONF=$dir/slurm.conf "$@" || rc=$?
  return "$rc"
}

case "${1:-}" in
  up) shift; cmd_up "$@" ;;
  down) shift; cmd_down "$@" ;;
  run) shift; cmd_run "$@" ;;
  *) echo "usage: slurm-local.sh up [ENVFILE] | down DIR|ENVFILE | run CMD ARG..." >&2; exit 2 ;;
esac
