# The NFS server away after answer 3 of a test on a share of kind $1 (see mount_share): for $2
# seconds, then back (a hard mount: the test waits and goes on, exit 0, every answer in
# the file), or for good when $2 is "gone" (a soft mount: the test ends within the mount's own
# timeouts, telling the loss with exit 1). $3: known-fault where that does not hold today.
. /host/cases/shares.sh
mount_share "$1" /mnt/share
if [ "$2" = gone ]; then
  back=""
else
  back="(sleep $2; nfs_up) >/dev/null 2>&1 &"
fi
printf '[ "$1" -eq 3 ] || exit 0\n. /host/cases/shares.sh\nnfs_down\n%s\n' "$back" >/tmp/away.sh
run_test /mnt/share "sh /tmp/away.sh"
if [ "$2" = gone ]; then
  nfs_up
  [ "$status" -eq 1 ] && grep -q '^finish told' "$out"
else
  [ "$status" -eq 0 ] && whole "$export_dir/results.txt"
fi
verdict "away-$1-$2" $? "${3:-}" "exit $status after $seconds s, results.txt on the server: \
$(looks "$export_dir/results.txt")"
umount -f /mnt/share
