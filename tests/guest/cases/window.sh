# The built window on a hard mount of kind $1 (see mount_share), the NFS server away for $2
# seconds after answer 3: the press of answer 4 waits with the window drawn and saying so, and the
# test goes on once the server is back: exit 0, every answer in the file.
. /host/cases/shares.sh
mount_share "$1" /mnt/share
cp /host/base.in /mnt/share/
out=/tmp/window.out
started=$(date +%s)
(cd / && python3 /host/cases/window-press.py --folder /mnt/share \
  --away ". /host/cases/shares.sh; nfs_down; (sleep $2; nfs_up) >/dev/null 2>&1 &" \
  $answers) >"$out" 2>&1
status=$?
seconds=$(($(date +%s) - started))
[ "$status" -eq 0 ] && whole "$export_dir/results.txt"
verdict "window-$1-$2" $? - "$seconds s, results.txt on the server: \
$(looks "$export_dir/results.txt")"
umount /mnt/share
