"""Running the program under strace and reading back what it did to its files."""

import collections
import os
import re

# strace -f -y -ttt -xx: "PID SECONDS.MICROS name(FD<path>, "data", size) = RESULT", with the path
# and the data in \xHH escapes; an openat's directory is "AT_FDCWD<path>" or "FD<path>", then come
# the name and the flags. A call cut by another thread's is "<unfinished ...>", then
# "<... name resumed>".
_LINE = re.compile(r"^(\d+)\s+(\d+\.\d+) (.*)$")
_HEX = r"((?:\\x[0-9a-f]{2})*)"
_CALL = re.compile(rf'^(\w+)\(\d+<{_HEX}>(?:, "{_HEX}")?.*\)\s+= (-?\d+)')
_OPEN = re.compile(rf'^openat\((?:AT_FDCWD|\d+)<{_HEX}>, "{_HEX}", ([\w|]+).*\)\s+= (-?\d+)')

# One traced call on a file. For an open, `path` is the file opened and `data` its flags.
Call = collections.namedtuple("Call", "time name path data result")


def _unhex(escaped):
    return bytes.fromhex((escaped or "").replace("\\x", ""))


def _path(escaped):
    return os.fsdecode(_unhex(escaped))


def _parse(stamp, rest):
    opened = _OPEN.match(rest)
    if opened:
        folder, name, flags, result = opened.groups()
        path = os.path.normpath(os.path.join(_path(folder), _path(name)))
        return Call(float(stamp), "openat", path, flags.encode(), int(result))
    call = _CALL.match(rest)
    if call:
        name, path, data, result = call.groups()
        return Call(float(stamp), name, _path(path), _unhex(data), int(result))
    return None


class Strace:
    """A launcher: strace follows the program (its child) and logs its opens, writes and syncs."""

    forks = True

    def __init__(self, log):
        self.log = log

    def command(self, argv, env, program_env):
        passed = [arg for k, v in program_env.items() for arg in ("-E", f"{k}={v}")]
        return (["strace", "-f", "-y", "-ttt", "-xx", "-s", "65536", "-e",
                 "trace=openat,write,fdatasync,fsync", "-o", self.log] + passed + argv, env)

    def calls(self, *path_suffixes):
        """Every traced call on a file whose path ends in one of the suffixes, in order."""
        pending = {}
        out = []
        with open(self.log, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = _LINE.match(line.rstrip("\n"))
                if not m:
                    continue
                pid, stamp, rest = m.groups()
                if rest.endswith("<unfinished ...>"):
                    pending[pid] = (stamp, rest[:-len("<unfinished ...>")])
                    continue
                resumed = re.match(r"^<\.\.\. \w+ resumed>(.*)$", rest)
                if resumed:
                    stamp, head = pending.pop(pid)
                    rest = head + resumed.group(1)
                call = _parse(stamp, rest)
                if call and call.path.endswith(path_suffixes):
                    out.append(call)
        return out
