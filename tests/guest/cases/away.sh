# The NFS server away after answer 3 of a test on a share of kind $1 (see mount_share): for $2
# seconds, then back (a hard mount: the test waits and goes on, exit 0, every answer in
# the file), or for good when $2 is "gone" (a soft mount: the test ends telling the loss with exit
# 1, and its end, from the start of Finish to the files closed, waits for no more than the
# mount's own timeout allows: the last close's two calls to the server, the lock's release and
# the close, with one more timeout to spare). $3: known-fault where that does not hold today.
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
  # A soft mount's call fails once the server has not answered for timeo tenths of a second
  # times retrans + 1 (TCP's linear back-off; nfs(5)'s defaults 600 and 2).
  option() { echo ",$1," | tr ',' '\n' | sed -n "s/^$2=//p"; }
  timeo=$(option "$1" timeo) retrans=$(option "$1" retrans)
  timeout=$(((${timeo:-600} * (${retrans:-2} + 1) + 9) / 10))
  bound=$((3 * timeout))
  end=$(sed -n 's/^end took \([0-9]*\)\..*/\1/p' "$out")
  [ "$status" -eq 1 ] && grep -q '^finish told' "$out" && [ -n "$end" ] && [ "$end" -le "$bound" ]
  ok=$?
  what="exit $status after $seconds s, the end $end s (the mount's timeout $timeout s, bound $bound s)"
else
  [ "$status" -eq 0 ] && whole "$export_dir/results.txt"
  ok=$?
  what="exit $status after $seconds s"
fi
verdict "away-$1-$2" $ok "${3:-}" "$what, results.txt on the server: \
$(looks "$export_dir/results.txt")"
umount -f /mnt/share
