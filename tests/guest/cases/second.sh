# Two kiosks, one home: after answer 3 of a test on a share of kind $1 (see mount_share), the same
# share is mounted a second time, with kind $2, as another machine mounts it. Through that mount a
# second copy started in the folder must be refused ("I/O error 32"), and so must mctest-kiosk,
# there and on the first mount, which would move results.txt aside; the answers so far must read
# whole through the second mount and, on SMB, through another client (smbclient), as the
# teacher's machine reads them; and the first test must keep all 8 answers. $3: known-fault where
# this does not hold today.
. /host/cases/shares.sh
mount_share "$1" /mnt/share
cat >/tmp/second.sh <<HOOK
[ "\$1" -eq 3 ] || exit 0
. /host/cases/shares.sh
mount_share $2 /mnt/second
(cd /mnt/second && mctest-guest-driver) >/tmp/second.out 2>&1
for mount in second share; do
  (cd /mnt/\$mount && perl /host/bin/mctest-kiosk) >/tmp/kiosk-\$mount.out 2>&1
  echo "exit \$?" >>/tmp/kiosk-\$mount.out
done
cat /mnt/second/results.txt >/tmp/read-second.txt 2>&1
case $2 in smb*)
  smbclient -U root%secret //127.0.0.1/share -c "get results.txt /tmp/read-smbclient.txt" \
    >/tmp/smbclient.out 2>&1 ;;
esac
umount /mnt/second
HOOK
# An earlier candidate's file, as a kiosk's folder has: both copies open it as it is (on SMB, with
# the same flags, which lets the client serve them from one handle on the server).
printf 'an earlier answer\r\n' >/mnt/share/results.txt
run_test /mnt/share "sh /tmp/second.sh"
second=$(head -n 1 /tmp/second.out)
python3 - "$export_dir/results.txt" "$reference" "$status" "$second" "$2" <<'PY'
import os, sys
path, reference, status, second, kind2 = sys.argv[1:]
read = lambda p: open(p, "rb").read() if os.path.exists(p) else b""
lines = open(reference, "rb").read().splitlines(keepends=True)
seen = {"the second copy": second == "start told: I/O error 32"}
for mount in ("second", "share"):
    kiosk = read(f"/tmp/kiosk-{mount}.out").decode(errors="replace")
    seen[f"the kiosk on /mnt/{mount}"] = "a test is running" in kiosk and kiosk.endswith("exit 1\n")
readers = ["read-second"] + (["read-smbclient"] if kind2.startswith("smb") else [])
for reader in readers:
    seen[reader] = read(f"/tmp/{reader}.txt") == b"".join(lines[:3])
seen["the first test"] = read(path) == b"".join(lines) and status == "0"
for what, ok in seen.items():
    print(f"  {what}: {'as it should be' if ok else 'NOT as it should be'}")
sys.exit(0 if all(seen.values()) else 1)
PY
verdict "second-$1-then-$2" $? "${3:-}" "the second copy: \"$second\"; the kiosk: \
$(head -n 1 /tmp/kiosk-second.out), $(tail -n 1 /tmp/kiosk-second.out); on the first mount: \
$(tail -n 1 /tmp/kiosk-share.out); the first: exit $status, results.txt on the server: \
$(looks "$export_dir/results.txt")"
umount /mnt/share
