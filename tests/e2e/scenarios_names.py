"""What the program is called on the screen, made from its file's name: the error boxes' caption
and, for X11 taskbars, WM_CLASS's class part and the icon names. The test window's caption stays
"Тест" whatever the file is called."""

import os
import re
import shutil

from checks import expect
from form import TITLE
from questions import SAMPLE
from registry import scenario

# (the program file's name, the application title made from it).
FILE_NAMES = [
    ("mctest", "mctest"),
    ("MCTEST.Bin", "Mctest"),
    (".Hidden", ".hidden"),  # cut at its first "." it would leave nothing
    ("ЭКЗАМЕН.x86", "Экзамен"),
]
PROPERTIES = ("WM_CLASS", "_NET_WM_ICON_NAME", "WM_ICON_NAME", "_NET_WM_NAME")


def _unescaped(text):
    """A string as xprop quotes it, with the bytes of a STRING property above ASCII in octal."""
    raw = re.sub(rb"\\([0-7]{3})", lambda m: bytes([int(m.group(1), 8)]), text.encode())
    return raw.decode("utf-8", "replace")


def window_properties(screen, window):
    """Each of PROPERTIES as xprop shows it: the quoted strings it holds, as UTF-8."""
    out = screen.run("xprop", "-id", str(window), *PROPERTIES)
    found = {}
    for line in out.splitlines():
        name = re.match(r"^(\w+)", line).group(1)
        found[name] = [_unescaped(v) for v in re.findall(r'"((?:[^"\\]|\\.)*)"', line)]
    return found


@scenario("names-from-the-program-file")
def names_from_the_program_file(ctx):
    with ctx.x() as x:
        for k, (file_name, title) in enumerate(FILE_NAMES):
            folder = os.path.join(ctx.workdir, f"bin{k}")
            os.makedirs(folder)
            run = x.program(SAMPLE, name=f"run{k}")
            run.exe = shutil.copy(ctx.exe, os.path.join(folder, file_name))
            win = x.window(run.start())
            expect(window_properties(x.screen, win.id),
                   {"WM_CLASS": [file_name, title], "_NET_WM_ICON_NAME": [title],
                    "WM_ICON_NAME": [title], "_NET_WM_NAME": [TITLE]},
                   f"{file_name}: the window's names")
            win.begin(SAMPLE)
            win.answer("x")  # mistyped, for an error box
            win.press()
            box_id, _ = win.wait_box(title)
            win.dismiss(box_id)
            expect(run.windows_shown(), [TITLE, title], f"{file_name}: the windows' captions")
            run.kill()
