# A power cut at any moment of a test on the file system $1 (ext4, xfs, btrfs): the test runs on a
# dm-log-writes device, with a mark after each press the driver saw done; then the log is replayed
# onto a fresh device and every state a cut could have left ($2: which entries, default every
# mark, flush and FUA write) is mounted, journal recovery and all, and its results.txt checked.
set -u
fs=$1
checks=${2:-mark,flush,fua}
export DM_DISABLE_UDEV=1 LOG_WRITES=lw
w=/tmp/powercut-$fs
mkdir -p "$w/mnt"
modprobe loop
modprobe dm-log-writes
modprobe dm-snapshot
for f in data replay; do truncate -s 320M "$w/$f"; done
truncate -s 2G "$w/log"
truncate -s 256M "$w/cow"
data=$(losetup -f --show "$w/data")
log=$(losetup -f --show "$w/log")
size=$(blockdev --getsz "$data")
dmsetup create lw --table "0 $size log-writes $data $log"
case $fs in
  ext4) mkfs.ext4 -q -E nodiscard /dev/mapper/lw ;;
  xfs) mkfs.xfs -q -K /dev/mapper/lw ;;
  btrfs) mkfs.btrfs -q -K /dev/mapper/lw ;;
esac
mount /dev/mapper/lw "$w/mnt"
cp /host/base.in "$w/mnt/"
sync
dmsetup message lw 0 mark ready
(cd "$w/mnt" && mctest-guest-driver --hook "sh /host/cases/mark.sh" 1 2 3 1 2 3 1 2) >"$w/driver"
status=$?
cp "$w/mnt/results.txt" "$w/reference"
umount "$w/mnt"
dmsetup remove lw
if [ "$status" -ne 0 ] || [ "$(grep -c '' "$w/reference")" -ne 8 ]; then
  cat "$w/driver"
  echo "FAIL powercut-$fs: the test itself did not end with 8 answers (exit $status)"
  exit 1
fi
CHECK_DEVICE=$(losetup -f --show "$w/replay")
CHECK_COW=$(losetup -f --show "$w/cow")
export CHECK_DEVICE CHECK_COW CHECK_SIZE="$size" CHECK_FS="$fs" CHECK_DIR="$w"
started=$(date +%s)
replay-log.py --log "$log" --replay "$CHECK_DEVICE" --check "$checks" \
  --fsck "sh /host/cases/powercut-check.sh" >"$w/replay.out"
replayed=$?
grep -v '^ok ' "$w/replay.out" | tail -n 20
summary="$(tail -n 1 "$w/replay.out"), $(grep -c '^ok ' "$w/replay.out") states mounted, \
$(($(date +%s) - started)) s"
if [ "$replayed" -eq 0 ] && grep -q '^ok ' "$w/replay.out"; then
  echo "PASS powercut-$fs: $summary"
else
  echo "FAIL powercut-$fs: $summary"
fi
losetup -D
rm -rf "$w"
