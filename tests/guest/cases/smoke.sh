echo "kernel $(uname -r)"; ls /lib/modules/*/kernel/drivers/md | head; modprobe dm-log-writes && echo ok-dmlw
cd /tmp && cp /host/base.in . && mctest-guest-driver 1 2 3 1 2 3 1 2; echo rc=$?; cat -A results.txt | head -3
echo "PASS smoke"
