# Two kiosks, one home: after answer 3 of a test on a share of kind $1 (see mount_share), a second
# copy starts in the same folder through a second mount of kind $2. It
# must be refused ("I/O error 32") and the first test keep all 8 answers; or, where it cannot be
# refused, the first must tell the loss with every answer that is not in the file named. $3:
# known-fault where neither holds today.
. /host/cases/shares.sh
mount_share "$1" /mnt/share
cat >/tmp/second.sh <<HOOK
[ "\$1" -eq 3 ] || exit 0
. /host/cases/shares.sh
mount_share $2 /mnt/second
(cd /mnt/second && mctest-guest-driver) >/tmp/second.out 2>&1
umount /mnt/second
HOOK
run_test /mnt/share "sh /tmp/second.sh"
second=$(head -n 1 /tmp/second.out)
python3 - "$export_dir/results.txt" "$reference" "$out" "$status" "$second" <<'PY'
import os, sys
path, reference, out, status, second = sys.argv[1:]
got = open(path, "rb").read() if os.path.exists(path) else b""
lines = open(reference, "rb").read().splitlines(keepends=True)
lost = {int(l.split()[1]) for l in open(out) if l.startswith("lost ")}
if second == "start told: I/O error 32" and got == b"".join(lines) and status == "0":
    sys.exit(0)  # refused, nothing lost
kept = next((n for n in range(len(lines), -1, -1) if got == b"".join(lines[:n])), None)
told_all = kept is not None and status == "1" and lost == set(range(kept + 1, len(lines) + 1))
sys.exit(0 if told_all else 1)
PY
verdict "second-$1-then-$2" $? "${3:-}" "the second copy: \"$second\", the first: \
exit $status, results.txt on the server: $(looks "$export_dir/results.txt")"
umount /mnt/share
