"""The exam kiosk guide, docs/kiosk.md, as its reader follows it: its setups' lines taken from the
guide's code blocks, and the command that starts the program in each, made to run the build's
program and kiosk script instead of the installed ones."""

import os
import re
import shlex

HERE = os.path.dirname(os.path.abspath(__file__))


def _read(*path):
    with open(os.path.join(HERE, "..", "..", *path), "rb") as f:
        return f.read()


# Read as the module loads, before a scenario drops root: the clone may lie in a folder closed to
# the unprivileged user that the kiosk scenarios run as.
GUIDE = _read("docs", "kiosk.md").decode("utf-8")
KIOSK_SCRIPT = _read("packaging", "mctest-kiosk")

# Each setup of the guide, by what its code block holds: (name, test of the block's text).
SETUPS = [
    ("xinit-by-hand", lambda b: "xinit " in b and "[Service]" not in b),
    ("xinitrc", lambda b: b.startswith("exec ") and "cage" not in b),
    ("x11-unit", lambda b: "[Service]" in b and "xinit" in b),
    ("display-manager-session", lambda b: "[Desktop Entry]" in b),
    ("bash-profile", lambda b: "exec cage" in b),
    ("cage-unit", lambda b: "[Service]" in b and "cage" in b),
]


def code_blocks(section):
    """The indented code blocks, each without its indentation (a block in a list item is indented
    further than the item's text, which has three spaces)."""
    blocks, current, after_blank = [], None, True
    for line in section.split("\n") + [""]:
        indented = line.startswith("    ")
        if current is not None and (indented or not line.strip()):
            current.append(line)
            continue
        if current is not None:
            blocks.append(current)
            current = None
        if indented and after_blank:
            current = [line]
        after_blank = not line.strip()
    result = []
    for lines in blocks:
        while lines and not lines[-1].strip():
            lines.pop()
        margin = min(len(ln) - len(ln.lstrip()) for ln in lines if ln.strip())
        result.append("\n".join(ln[margin:] for ln in lines))
    return result


def setups():
    """{setup name: its code block}; each setup must have exactly one block."""
    blocks = code_blocks(GUIDE)
    found = {}
    for name, holds in SETUPS:
        matching = [b for b in blocks if holds(b)]
        if len(matching) != 1:
            raise AssertionError(f"The kiosk guide: {len(matching)} code blocks for the "
                                 f"setup {name}, not one")
        found[name] = matching[0]
    return found


def unit_value(unit, key):
    """A key's value in a systemd unit's text."""
    values = re.findall(rf"(?m)^{key}=(.*)$", unit)
    if len(values) != 1:
        raise AssertionError(f"the unit has {len(values)} {key}= lines: {unit!r}")
    return values[0]


def starting_lines(blocks):
    """{setup: the shell command line in it that starts the session}."""
    def line_with(block, word):
        lines = [ln for ln in block.split("\n") if word in ln]
        if len(lines) != 1:
            raise AssertionError(f"{len(lines)} lines with {word!r} in {block!r}")
        return lines[0]
    return {
        "xinit-by-hand": line_with(blocks["xinit-by-hand"], "xinit "),
        "xinitrc": line_with(blocks["xinitrc"], "exec "),
        "x11-unit": unit_value(blocks["x11-unit"], "ExecStart"),
        "display-manager-session": unit_value(blocks["display-manager-session"], "Exec"),
        "bash-profile": line_with(blocks["bash-profile"], "exec cage"),
        "cage-unit": unit_value(blocks["cage-unit"], "ExecStart"),
    }


def with_built(line, bin_dir):
    """`line` with the installed program and kiosk script (a full path or a bare name as a word)
    replaced by those in `bin_dir`."""
    def replace(match):
        return shlex.quote(os.path.join(bin_dir, match.group(2)))
    return re.sub(r"(?<![\w/.-])(/usr/bin/)?(mctest-kiosk|mctest)(?![\w.-])", replace, line)


def make_bin(bin_dir, exe, program_env, env_file):
    """bin_dir with a copy of the kiosk script and, beside it, `mctest`: the built program with
    the probe's variables, which first writes its environment to `env_file`."""
    os.makedirs(bin_dir, exist_ok=True)
    kiosk = os.path.join(bin_dir, "mctest-kiosk")
    with open(kiosk, "wb") as f:
        f.write(KIOSK_SCRIPT)
    variables = " ".join(f"{k}={shlex.quote(v)}" for k, v in program_env.items())
    program = os.path.join(bin_dir, "mctest")
    with open(program, "w") as f:
        f.write(f"#!/bin/sh\nenv > {shlex.quote(env_file)}\n"
                f"exec /usr/bin/env {variables} {shlex.quote(exe)}\n")
    for path in (kiosk, program):
        os.chmod(path, 0o755)
