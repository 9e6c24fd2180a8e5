"""Running the program under strace and reading back what it did to one file."""

import re

# strace -f -y -ttt -xx: "PID SECONDS.MICROS name(FD<path>, "data", size) = RESULT", with the path
# and the data in \xHH escapes; a call cut by another thread's is "<unfinished ...>", then
# "<... name resumed>".
_LINE = re.compile(r"^(\d+)\s+(\d+\.\d+) (.*)$")
_HEX = r"((?:\\x[0-9a-f]{2})*)"
_CALL = re.compile(rf'^(\w+)\(\d+<{_HEX}>(?:, "{_HEX}")?.*\)\s+= (-?\d+)')


def _unhex(escaped):
    return bytes.fromhex((escaped or "").replace("\\x", ""))


class Strace:
    """A launcher: strace follows the program (its child) and logs write and fdatasync."""

    forks = True

    def __init__(self, log):
        self.log = log

    def command(self, argv, env, program_env):
        passed = [arg for k, v in program_env.items() for arg in ("-E", f"{k}={v}")]
        return (["strace", "-f", "-y", "-ttt", "-xx", "-s", "65536", "-e",
                 "trace=write,fdatasync", "-o", self.log] + passed + argv, env)

    def calls(self, path_suffix):
        """(time, name, data, result) of every traced call on the file whose path ends so."""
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
                call = _CALL.match(rest)
                if call and _unhex(call.group(2)).decode().endswith(path_suffix):
                    out.append((float(stamp), call.group(1), _unhex(call.group(3)),
                                int(call.group(4))))
        return out
