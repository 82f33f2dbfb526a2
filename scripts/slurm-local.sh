#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for trying torvi-farm and for its tests: Debian's
# slurm-wlm with munge, run as root, listening on the loopback address only, with every file
# (configuration, key, sockets, state, logs, pid files) in one temporary folder.
#
#   eval "$(bash scripts/slurm-local.sh start)"   starts it and prints `export SLURM_CONF=...`
#   bash scripts/slurm-local.sh stop               stops the cluster SLURM_CONF names
#
# `start` prints the one line for the shell on stdout and everything else on stderr. `stop` ends
# only the daemons `start` started, by the pid files in the cluster's folder (the folder of
# SLURM_CONF, or TORVI_SLURM_DIR), then removes the folder. The node is this machine with its real
# CPU count and memory; the daemons use no cgroups (proctrack/linuxproc, task/none).
set -euo pipefail

say() { printf 'slurm-local: %s\n' "$*" >&2; }
die() {
  say "$*"
  exit 1
}

readonly DAEMONS=(slurmd slurmctld munged)

# Is something listening on this loopback port?
port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Two free loopback ports, the controller's and the node's.
free_ports() {
  local found=() port tries=0
  while [[ ${#found[@]} -lt 2 ]]; do
    ((tries++ < 200)) || die "no free port found on 127.0.0.1"
    port=$((20000 + RANDOM % 20000))
    [[ " ${found[*]-} " == *" $port "* ]] && continue
    port_taken "$port" || found+=("$port")
  done
  echo "${found[@]}"
}

# The pid in FILE when that process is still the daemon NAME (pids are reused).
live_pid() {
  local file=$1 name=$2 pid
  [[ -s $file ]] || return 1
  pid=$(<"$file")
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  [[ -r /proc/$pid/comm && $(<"/proc/$pid/comm") == "$name" ]] || return 1
  echo "$pid"
}

wait_for() { # SECONDS DESCRIPTION COMMAND...
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

cluster_dir() {
  if [[ -n ${TORVI_SLURM_DIR-} ]]; then
    echo "$TORVI_SLURM_DIR"
  elif [[ -n ${SLURM_CONF-} ]]; then
    dirname -- "$SLURM_CONF"
  else
    return 1
  fi
}

write_config() {
  local dir=$1 ctld_port=$2 node_port=$3 host cpus memory node
  host=$(hostname -s)
  # slurmd -C reports this machine as Slurm sees it: CPUs, sockets, cores, threads, memory.
  node=$(slurmd -C | head -n 1)
  cpus=$(sed -n 's/.* CPUs=\([0-9]*\).*/\1/p' <<<"$node")
  memory=$(sed -n 's/.* RealMemory=\([0-9]*\).*/\1/p' <<<"$node")
  if [[ -z $cpus || -z $memory ]]; then
    say "slurmd -C did not report this machine's CPUs and memory: $node"
    return 1
  fi
  cat >"$dir/slurm.conf" <<EOF
# A one-node cluster for this machine alone (scripts/slurm-local.sh).
ClusterName=torvi-local
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
PlugStackConfig=$dir/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$dir/log/jobs.log
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
# Ended jobs stay visible to squeue and scontrol for an hour.
MinJobAge=3600
SlurmdTimeout=60
NodeName=$host NodeAddr=127.0.0.1 NodeHostname=$host CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=local Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
  : >"$dir/plugstack.conf"
}

node_idle() {
  local state
  state=$(sinfo --noheader --Node --format=%t 2>/dev/null) || return 1
  [[ $state == idle ]]
}

# A start that fails half way: shows the log that tells why, then ends what it started.
start_failed() {
  local dir=$1 log=$2
  shift 2
  say "$*"
  [[ -s $log ]] && tail -n 20 "$log" | sed 's/^/  /' >&2
  TORVI_SLURM_DIR=$dir stop >/dev/null 2>&1 || true
  exit 1
}

start() {
  local missing=() command
  for command in munged slurmctld slurmd sbatch; do
    command -v "$command" >/dev/null || missing+=("$command")
  done
  [[ ${#missing[@]} -eq 0 ]] ||
    die "${missing[*]} not found: install the Debian packages slurm-wlm and munge"
  [[ $(id -u) -eq 0 ]] || die "the local cluster runs as root (its daemons run jobs as any user)"

  local dir
  if [[ -n ${TORVI_SLURM_DIR-} ]]; then
    dir=$TORVI_SLURM_DIR
    mkdir -p -- "$dir"
    local name
    for name in "${DAEMONS[@]}"; do
      if live_pid "$dir/$name.pid" "$name" >/dev/null; then
        die "$name of a cluster in $dir is still running: stop it first"
      fi
    done
  else
    dir=$(mktemp -d "${TMPDIR:-/tmp}/torvi-slurm.XXXXXX")
  fi
  # slurm.conf has no quoting: its folder must be a plain path.
  [[ $dir =~ ^/[A-Za-z0-9._/-]+$ ]] ||
    die "the cluster's folder must be an absolute path of letters, digits and ._-/: $dir"
  chmod 0700 "$dir"
  mkdir -p "$dir/munge" "$dir/state" "$dir/spool" "$dir/log"

  # munge: a fresh key for this cluster alone, its socket in the cluster's folder.
  head -c 1024 /dev/urandom >"$dir/munge/munge.key"
  chmod 0400 "$dir/munge/munge.key"
  munged --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/munge.socket" \
    --pid-file="$dir/munged.pid" --log-file="$dir/log/munged.log" \
    --seed-file="$dir/munge/munged.seed" ||
    start_failed "$dir" "$dir/log/munged.log" "munged did not start"
  wait_for 10 "munged" test -S "$dir/munge/munge.socket" ||
    start_failed "$dir" "$dir/log/munged.log" "munged made no socket"

  local ports
  read -r -a ports <<<"$(free_ports)"
  write_config "$dir" "${ports[0]}" "${ports[1]}" || start_failed "$dir" "" "no configuration written"
  export SLURM_CONF=$dir/slurm.conf

  # -i: start afresh, ignoring any saved state.
  slurmctld -i -f "$SLURM_CONF" ||
    start_failed "$dir" "$dir/log/slurmctld.log" "slurmctld did not start"
  wait_for 20 "slurmctld" scontrol ping >/dev/null 2>&1 ||
    start_failed "$dir" "$dir/log/slurmctld.log" "slurmctld does not answer"
  slurmd -f "$SLURM_CONF" || start_failed "$dir" "$dir/log/slurmd.log" "slurmd did not start"
  wait_for 60 "the node" node_idle ||
    start_failed "$dir" "$dir/log/slurmd.log" \
      "the node did not come up: $(sinfo --noheader --Node --format='%t %E' 2>&1)"
  say "cluster up: node $(hostname -s), $(sinfo --noheader --format=%c) CPUs, partition local," \
    "controller on 127.0.0.1:${ports[0]}; folder $dir"
  printf 'export SLURM_CONF=%q\n' "$SLURM_CONF"
}

stop() {
  local dir
  dir=$(cluster_dir) || die "no cluster named: set SLURM_CONF (as start printed) or TORVI_SLURM_DIR"
  [[ -f $dir/slurm.conf || -f $dir/munged.pid ]] ||
    die "no cluster of this script in $dir (no slurm.conf, no munged.pid)"
  export SLURM_CONF=$dir/slurm.conf
  # Jobs still running would outlive slurmd; end them through the cluster's own controller.
  if [[ -f $SLURM_CONF ]] && live_pid "$dir/slurmctld.pid" slurmctld >/dev/null; then
    scancel --quiet --user="$(id -un)" 2>/dev/null || true
  fi
  local name pid pids=()
  for name in "${DAEMONS[@]}"; do
    if pid=$(live_pid "$dir/$name.pid" "$name"); then
      kill -TERM "$pid" 2>/dev/null || true
      pids+=("$pid:$name")
    fi
  done
  local entry gone
  for entry in "${pids[@]}"; do
    pid=${entry%%:*}
    name=${entry#*:}
    gone() { [[ ! -e /proc/$pid || $(cat "/proc/$pid/comm" 2>/dev/null) != "$name" ]]; }
    if ! wait_for 20 "$name" gone; then
      say "$name (pid $pid) did not end on TERM; killing it"
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  rm -rf -- "$dir"
  say "cluster stopped (${#pids[@]} daemons); removed $dir"
}

case ${1-} in
start) start ;;
stop) stop ;;
*)
  echo "usage: bash scripts/slurm-local.sh start|stop" >&2
  exit 2
  ;;
esac
