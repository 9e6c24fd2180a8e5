# results.txt changed on the server after answer 3 of a test on a share of kind $1 (see
# mount_share): $2 is emptied, overwritten (the same size, other bytes), deleted or replaced (a new
# file saved over it, as an editor saves), on the server's own disk; emptied-by-client
# empties it through a second client mount (cache=none) as a teacher's machine would. The loss
# must be told: a press or the end says so, exit 1. $3: known-fault where it is not told today.
. /host/cases/shares.sh
mount_share "$1" /mnt/share
cat >/tmp/change.sh <<HOOK
[ "\$1" -eq 3 ] || exit 0
. /host/cases/shares.sh
case $2 in
  emptied) : >"$export_dir/results.txt" ;;
  overwritten) python3 -c 'import sys; f = open(sys.argv[1], "r+b"); n = len(f.read()); f.seek(0); f.write(b"x" * n)' \
    "$export_dir/results.txt" ;;
  deleted) rm "$export_dir/results.txt" ;;
  replaced) printf "x\r\n" >"$export_dir/new" && mv "$export_dir/new" "$export_dir/results.txt" ;;
  emptied-by-client) mount_share ${1%%,*},cache=none /mnt/second && : >/mnt/second/results.txt && umount /mnt/second ;;
esac
sync
HOOK
run_test /mnt/share "sh /tmp/change.sh"
# Every later press and the end tell the file gone, as the window would, not some other failure.
gone='told: The results file was moved, replaced or deleted'
gone_told=$(grep -c "^\(press [4-7]\|finish\) $gone" "$out")
[ "$gone_told" -eq 5 ] && [ "$status" -ne 0 ]
verdict "change-$1-$2" $? "${3:-}" "told gone: $gone_told of 5 (presses 4-7, end), exit $status, \
results.txt on the server: $(looks "$export_dir/results.txt")"
umount /mnt/share
