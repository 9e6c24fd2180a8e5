# The server restarted after answer 3 of a test on a share of kind $1, results.txt left as it was:
# the test goes on with no box and exit 0, every answer in the file. $2: known-fault where it does
# not today.
. /host/cases/shares.sh
mount_share "$1" /mnt/share
case $1 in
  smb) restart="smb_down; sleep 2; smb_up" ;;
  *) restart="nfs_down; sleep 2; nfs_up" ;;
esac
printf '[ "$1" -eq 3 ] || exit 0\n. /host/cases/shares.sh\n%s\n' "$restart" >/tmp/restart.sh
run_test /mnt/share "sh /tmp/restart.sh"
! told && [ "$status" -eq 0 ] && whole "$export_dir/results.txt"
verdict "restart-$1" $? "${2:-}" "told: $(told && echo yes || echo no), exit $status, \
results.txt on the server: $(looks "$export_dir/results.txt")"
umount /mnt/share
