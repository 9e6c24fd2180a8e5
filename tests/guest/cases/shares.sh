# Sourced by the network share cases: the kernel's NFS server and Samba on the guest's loopback,
# serving /srv/share, the client mounts of each kind, and a test run on one.
export_dir=/srv/share
mkdir -p "$export_dir" /run/rpcbind /var/lib/nfs/rpc_pipefs /var/lib/samba/private /run/samba \
  /var/log/samba /var/cache/samba
chmod 777 "$export_dir"

nfs_up() {
  mountpoint -q /proc/fs/nfsd || mount -t nfsd nfsd /proc/fs/nfsd
  # The shortest grace and lease the server allows, set while it is stopped: until the grace
  # after a start ends, no v4 file opens.
  nfs_starting=""
  if [ "$(cat /proc/fs/nfsd/threads)" = 0 ]; then
    nfs_starting=yes
    echo 10 >/proc/fs/nfsd/nfsv4gracetime
    echo 10 >/proc/fs/nfsd/nfsv4leasetime
    # the same for v3's locks (NLM), which wait out a grace of 90 s after the server starts
    modprobe lockd
    echo 10 >/proc/sys/fs/nfs/nlm_grace_period
  fi
  echo "$export_dir 127.0.0.1(rw,sync,no_subtree_check,no_root_squash,fsid=1)" >/etc/exports
  pgrep -x rpcbind >/dev/null || rpcbind -w
  pgrep -x rpc.statd >/dev/null || rpc.statd --no-notify
  exportfs -ra
  pgrep -x rpc.mountd >/dev/null || rpc.mountd
  rpc.nfsd 4
  [ -z "$nfs_starting" ] || date +%s >/run/nfsd-started
}
nfs_down() { rpc.nfsd 0; }
# Until the grace after the server's start is over. Without nfsdcld (none runs here) Debian 13's
# server (kernel 6.12) drops, when that grace ends, the record of a v4 client that came during
# it, refuses the client's reclaims after the next restart and the client loses its locks ("lost
# 2 locks"); a school's kiosk meets a server that has been up, so a case mounts after the grace.
nfs_after_grace() {
  nfs_grace=$(cat /proc/fs/nfsd/nfsv4gracetime)
  while [ $(($(date +%s) - $(cat /run/nfsd-started))) -le "$nfs_grace" ]; do sleep 0.5; done
}

smb_up() {
  cat >/etc/samba/smb.conf <<CONF
[global]
  server role = standalone server
  interfaces = lo
  bind interfaces only = yes
  disable netbios = yes
  smb ports = 445
  log file = /tmp/smbd.log
[share]
  path = $export_dir
  read only = no
CONF
  printf 'secret\nsecret\n' | smbpasswd -s -a root >/dev/null
  # From /: a server started from a case's hook would keep the share's mount busy with its cwd.
  (cd / && smbd -D)
  for _ in $(seq 50); do smbclient -N -L 127.0.0.1 >/dev/null 2>&1 && break; sleep 0.2; done
}
smb_down() {
  pkill -x smbd
  while pgrep -x smbd >/dev/null; do sleep 0.1; done
}

# mount_share KIND DIR: KIND nfs3, nfs4.2 or smb, with the client's defaults, and then a comma
# and mount options if any (smb,cache=none).
mount_share() {
  kind=${1%%,*} options=${1#"$kind"} dir=$2
  mkdir -p "$dir"
  case $kind in
    nfs3) nfs_up && nfs_after_grace &&
            mount -t nfs -o "vers=3$options" "127.0.0.1:$export_dir" "$dir" ;;
    nfs4.2) nfs_up && nfs_after_grace &&
              mount -t nfs -o "vers=4.2$options" "127.0.0.1:$export_dir" "$dir" ;;
    smb) pgrep -x smbd >/dev/null || smb_up
         mount -t cifs -o "username=root,password=secret$options" //127.0.0.1/share "$dir" ;;
  esac
}

# The answers a whole test gives, and what results.txt holds after it on a local disk.
answers="1 2 3 1 2 3 1 2"
reference=/tmp/reference
if [ ! -e "$reference" ]; then
  mkdir -p /tmp/local && cp /host/base.in /tmp/local/
  (cd /tmp/local && mctest-guest-driver $answers >/dev/null) && cp /tmp/local/results.txt "$reference"
fi

# run_test DIR [HOOK]: the whole test in DIR, its output in $out and its exit code in $status.
run_test() {
  cp /host/base.in "$1/"
  out=/tmp/driver.out
  started=$(date +%s)
  if [ -n "${2:-}" ]; then
    (cd "$1" && mctest-guest-driver --hook "$2" $answers) >"$out" 2>&1
  else
    (cd "$1" && mctest-guest-driver $answers) >"$out" 2>&1
  fi
  status=$?
  seconds=$(($(date +%s) - started))
}
told() { grep -q ' told: ' "$out"; }
whole() { cmp -s "$1" "$reference"; }
# What a file holds, in short: its lines, and NUL bytes where there are any.
looks() {
  if [ ! -e "$1" ]; then echo "no file"; return; fi
  echo "$(grep -c '' "$1") lines, $(tr -cd '\000' <"$1" | wc -c) NUL bytes$(whole "$1" &&
    echo ", all 8 answers")"
}

# verdict NAME OK KNOWN WHAT: PASS when OK is 0; where it is not, XFAIL when KNOWN is known-fault
# (the program's fault not fixed yet), FAIL otherwise; XPASS when a known fault is gone.
verdict() {
  name=$1 ok=$2 known=$3
  shift 3
  if [ "$ok" -eq 0 ]; then
    [ "$known" = known-fault ] && echo "XPASS $name: $* (the known-fault mark is out of date)" ||
      echo "PASS $name: $*"
  else
    [ "$known" = known-fault ] && echo "XFAIL $name: $*" || echo "FAIL $name: $*"
  fi
  sed 's/^/  driver: /' "$out"
}
