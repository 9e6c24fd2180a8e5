"""Running the program under strace and reading back what it did to its files and sockets."""

import collections
import os
import re

from program import Launcher, with_asan_option

# strace -f -y -ttt -xx: "PID SECONDS.MICROS name(FD<path>, "data", size) = RESULT", with the path
# and the data in \xHH escapes; an openat's directory is "AT_FDCWD<path>" or "FD<path>", then come
# the name and the flags. A call cut by another thread's is "<unfinished ...>", then
# "<... name resumed>".
_LINE = re.compile(r"^(\d+)\s+(\d+\.\d+) (.*)$")
_HEX = r"((?:\\x[0-9a-f]{2})*)"
_CALL = re.compile(rf'^(\w+)\(\d+<{_HEX}>(?:, "{_HEX}")?.*\)\s+= (-?\d+)')
_CONNECT = re.compile(rf'^connect\(\d+<[^>]*>, \{{sa_family=AF_UNIX, sun_path=(@?)"{_HEX}"\}}, '
                      rf'\d+\)\s+= (-?\d+)')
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


class Strace(Launcher):
    """A launcher: strace follows the program (its child) and logs the calls named in `trace`
    (its opens, writes and syncs unless told); `options` go to strace as well (a fault to inject,
    say)."""

    forks = True

    def __init__(self, log, trace="openat,write,fdatasync,fsync", options=()):
        self.log = log
        self.trace = trace
        self.options = list(options)

    def command(self, argv, env, program_env):
        # LeakSanitizer cannot work under ptrace, and ends the traced program with its own error.
        program_env = {**program_env, "ASAN_OPTIONS": with_asan_option(env, "detect_leaks=0")}
        passed = [arg for k, v in program_env.items() for arg in ("-E", f"{k}={v}")]
        return (["strace", "-f", "-y", "-ttt", "-xx", "-s", "65536", "-e", f"trace={self.trace}",
                 *self.options, "-o", self.log] + passed + argv, env)

    def connects(self):
        """(socket path, result) of every connect() to a local socket made by the program's own
        process (any of its threads), in order; an abstract socket's path starts with "@". With
        "connect,execve" traced, a child process that runs another program is left out."""
        out = []
        program_pid, others = None, set()
        for pid, _, rest in self._calls():
            if rest.startswith("execve(") and rest.endswith("= 0"):
                if program_pid is None:
                    program_pid = pid
                elif pid != program_pid:
                    others.add(pid)
            call = _CONNECT.match(rest)
            if call and pid not in others:
                out.append((call.group(1) + _unhex(call.group(2)).decode(), int(call.group(3))))
        return out

    def _calls(self):
        """(pid, time, call text) of every traced call, one cut by another thread's joined again."""
        pending = {}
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
                yield pid, stamp, rest

    def calls(self, *path_suffixes):
        """Every traced call on a file whose path ends in one of the suffixes, in order."""
        out = []
        for _, stamp, rest in self._calls():
            call = _parse(stamp, rest)
            if call and call.path.endswith(path_suffixes):
                out.append(call)
        return out
