"""Taking the test with the keyboard alone, as at a terminal with no mouse: every key goes where
the X server sends it (XTEST), none is aimed at a window, and the pointer is never moved."""

from form import TestWindow
from questions import BLOCKS, answer_line

# The X server's screen for a kiosk: large enough that its middle, where the pointer starts, lies
# below the window.
KIOSK_SCREEN = "2560x1440x24"
POINTER_AWAY = (2500, 1400)  # far from the window, wherever a server puts it first
MISTYPED = "abc"  # not a number: the press brings up an error box


def take_by_keyboard(screen, run, data, numbers, last_press=None, mistyped=()):
    """Takes the whole test on the UTF-8 question file `data`, answering block k with numbers[k-1];
    each answer is on disk before the next key. Blocks in `mistyped` first get a word in place of
    a number, and the error box it brings is closed by Return. `last_press` makes the ninth press
    instead of Space (when it ends the server too). Returns what results.txt then holds."""
    win = TestWindow(run, screen)  # for what it reads through the probe; no key goes to its id

    def box_up(state):
        return any(w["title"] == win.box_title for w in state["windows"])

    def wait_focus(widget, what):
        run.wait_state(lambda s: s["focus"] == widget, f"the keyboard on {widget} ({what})")

    wait_focus("otvet", "at the start")
    screen.key("Tab")
    wait_focus("Button1", "after Tab")
    screen.key("space")
    win.wait_block(data, 1)
    expected = b""
    for k, number in enumerate(numbers, start=1):
        if k in mistyped:
            screen.key("shift+Tab")
            wait_focus("otvet", f"block {k}, to mistype")
            screen.type(MISTYPED)
            screen.key("Tab")
            wait_focus("Button1", f"block {k}, mistyped")
            screen.key("space")
            run.wait_state(box_up, f"the error box for {MISTYPED!r} (block {k})")
            screen.key("Return")
            run.wait_state(lambda s: not box_up(s), f"the error box to close (block {k})")
            # The box's text stays in the answer box, to be replaced by the number below.
        screen.key("shift+Tab")  # into the box, which selects its text: the number replaces it
        wait_focus("otvet", f"block {k}")
        screen.type(str(number))
        run.wait_state(lambda s: win.main(s)["widgets"]["otvet"]["text"] == str(number),
                       f"the answer box to read {number}")
        screen.key("Tab")
        wait_focus("Button1", f"block {k}")
        expected += answer_line(data, k, number)
        if k == BLOCKS:
            (last_press or (lambda: screen.key("space")))()
            return expected
        screen.key("space")
        win.wait_block(data, k + 1)
        win.wait_results(expected)
    return expected
