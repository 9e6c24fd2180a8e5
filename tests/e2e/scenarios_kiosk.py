"""The exam kiosk as a terminal with a keyboard and no mouse runs it: a large screen, no window
manager, the pointer away from the window."""

from checks import expect
from form import TITLE
from keyboard import KIOSK_SCREEN, POINTER_AWAY, take_by_keyboard
from questions import SAMPLE
from registry import scenario

NUMBERS = [2, 3, 1, 2, 3, 1, 2, 3]


@scenario("kiosk-keyboard-without-window-manager")
def keyboard_without_window_manager(ctx):
    # Where no window manager runs, X sends the keys to the window under the pointer; the window
    # must take them wherever the pointer is.
    with ctx.x(screen=KIOSK_SCREEN) as x:
        x.screen.run("xdotool", "mousemove", "--sync", *map(str, POINTER_AWAY))
        run = x.program(SAMPLE).start()
        x.screen.wait_window(TITLE, unless=run.ensure_alive)
        expected = take_by_keyboard(x.screen, run, SAMPLE, NUMBERS)
        expect(run.wait(), 0, "exit code after the ninth press")
        expect(x.screen.pointer(), POINTER_AWAY, "where the pointer is at the end")
    expect(run.results(), expected, "results.txt")
