#!/usr/bin/python3
"""Replays a dm-log-writes log onto a device, as the kernel's log-writes documentation describes
its replay tool: every logged write in the order it reached the disk, and at each point asked for
(every mark, flush, FUA write, or every single write) the device synced and a check command run,
so that each state a power cut could have left is looked at.

    replay-log.py --log DEV --replay DEV [--check KINDS] [--fsck COMMAND] [--end-mark MARK]

KINDS: a comma-separated list of mark, flush, fua, write. COMMAND runs with the environment's
REPLAY_ENTRY (the entry's number), REPLAY_KIND and REPLAY_MARK (the last mark passed) set; the
run fails when any check fails. Prints how many entries there were and how many checks failed."""

import argparse
import os
import struct
import subprocess
import sys

MAGIC = 0x6A736677736872
FLUSH, FUA, DISCARD, MARK = 1, 2, 4, 8
SUPER = struct.Struct("<QQQI")
ENTRY = struct.Struct("<QQQQ")
CHUNK = 1 << 20  # a discard is replayed as zeros, this many bytes at a time


def entries(log):
    """(number, sector, sectors, flags, data) for each entry; sectors in the log's sector size."""
    magic, version, count, sector_size = SUPER.unpack(os.pread(log, SUPER.size, 0))
    if magic != MAGIC or version != 1:
        sys.exit("replay-log: not a log-writes log (magic or version)")
    offset = sector_size
    for number in range(count):
        head = os.pread(log, sector_size, offset)
        sector, sectors, flags, data_len = ENTRY.unpack(head[: ENTRY.size])
        offset += sector_size
        if flags & MARK:
            data = head[ENTRY.size : ENTRY.size + data_len]
        elif flags & DISCARD:
            data = b""
        else:
            data = os.pread(log, sectors * sector_size, offset)
            offset += sectors * sector_size
        yield number, sector * sector_size, sectors * sector_size, flags, data


def kinds_of(flags, data):
    if flags & MARK:
        return {"mark"}
    found = {"write"} if data else set()
    if flags & FLUSH:
        found.add("flush")
    if flags & FUA:
        found.add("fua")
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--replay", required=True)
    parser.add_argument("--check", default="")
    parser.add_argument("--fsck")
    parser.add_argument("--end-mark")
    args = parser.parse_args()
    wanted = set(filter(None, args.check.split(",")))
    log = os.open(args.log, os.O_RDONLY)
    target = os.open(args.replay, os.O_WRONLY)
    mark = ""
    total = checks = bad = 0
    for number, offset, length, flags, data in entries(log):
        total += 1
        if flags & MARK:
            mark = data.decode(errors="replace")
        elif flags & DISCARD:
            for at in range(offset, offset + length, CHUNK):
                os.pwrite(target, bytes(min(CHUNK, offset + length - at)), at)
        elif data:
            os.pwrite(target, data, offset)
        kinds = kinds_of(flags, data) & wanted
        if kinds and args.fsck:
            os.fsync(target)
            checks += 1
            env = dict(os.environ, REPLAY_ENTRY=str(number), REPLAY_KIND=",".join(sorted(kinds)),
                       REPLAY_MARK=mark)
            if subprocess.run(args.fsck, shell=True, env=env).returncode != 0:
                bad += 1
                print(f"replay-log: entry {number} ({','.join(sorted(kinds))}, after mark "
                      f"{mark or '-'}): the check failed")
        if args.end_mark is not None and flags & MARK and mark == args.end_mark:
            break
    os.fsync(target)
    print(f"replay-log: {total} entries, {checks} checked, {bad} bad")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
