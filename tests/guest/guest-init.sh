#!/bin/sh
# The guest's first process: the file systems a running system has, the host's shared folder, then
# the host's script with its output on the serial console; the machine powers off when it ends.
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
mkdir -p /run/lock
modprobe 9pnet_virtio
modprobe 9p
mkdir -p /host
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 host /host
ip link set lo up
sh /host/run.sh >/dev/ttyS0 2>&1
sync
echo o >/proc/sysrq-trigger
