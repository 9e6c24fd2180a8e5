# A whole test on a share of kind $1 (see mount_share): 8 right answers, exit 0.
. /host/cases/shares.sh
mount_share "$1" /mnt/share
run_test /mnt/share
whole "$export_dir/results.txt"
ok=$?
[ "$status" -eq 0 ] || ok=1
verdict "whole-$1" "$ok" - "exit $status, results.txt on the server: \
$(looks "$export_dir/results.txt"), $seconds s"
umount /mnt/share
