# One replayed state of the power cut, mounted on a snapshot of the replay device (so that journal
# recovery changes nothing of it): results.txt must hold exactly the first K answers of the
# reference at the mark "answeredK", K or K+1 between that mark and the next, whole lines only.
# States before the first press are not of the test's.
case $REPLAY_MARK in
  answered*) answered=${REPLAY_MARK#answered} ;;
  *) exit 0 ;;
esac
allowed="$answered $((answered + 1))"
case $REPLAY_KIND in mark) allowed=$answered ;; esac
dmsetup create check --table "0 $CHECK_SIZE snapshot $CHECK_DEVICE $CHECK_COW N 8" || exit 1
mkdir -p "$CHECK_DIR/check"
if ! mount -t "$CHECK_FS" /dev/mapper/check "$CHECK_DIR/check" 2>"$CHECK_DIR/mount.err"; then
  echo "entry $REPLAY_ENTRY: does not mount: $(cat "$CHECK_DIR/mount.err")"
  dmsetup remove check
  exit 1
fi
python3 - "$CHECK_DIR/check/results.txt" "$CHECK_DIR/reference" "$REPLAY_ENTRY" $allowed <<'PY'
import os, sys
path, reference, entry, allowed = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
got = open(path, "rb").read() if os.path.exists(path) else b""
lines = open(reference, "rb").read().splitlines(keepends=True)
if not any(got == b"".join(lines[:int(n)]) for n in allowed):
    print(f"entry {entry}: results.txt is {got!r}, not the first {' or '.join(allowed)} answers")
    sys.exit(1)
print(f"ok entry {entry}: {got.count(10)} answers")
PY
verdict=$?
umount "$CHECK_DIR/check"
dmsetup remove check
exit $verdict
