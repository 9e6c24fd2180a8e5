"""Taking the test with the keyboard alone, as at a terminal with no mouse: every key goes where
the X server sends it (XTEST), none is aimed at a window, and the pointer is never moved."""

from form import TITLE
from questions import BLOCKS, answer_line, answers_shown, question

# The X server's screen for a kiosk: large enough that its middle, where the pointer starts, lies
# below the window.
KIOSK_SCREEN = "2560x1440x24"
POINTER_AWAY = (2500, 1400)  # far from the window, wherever a server puts it first


def _main(state):
    return next((w for w in state["windows"] if w["title"] == TITLE), None)


def _wait_focus(run, widget, what):
    run.wait_state(lambda s: s["focus"] == widget, f"the keyboard on {widget} ({what})")


def _wait_block(run, data, k):
    def showing(state):
        labels = (_main(state) or {}).get("widgets", {})
        return (labels.get("Label1", {}).get("text") == question(data, k) and
                labels.get("Label2", {}).get("text") == answers_shown(data, k))
    run.wait_state(showing, f"block {k} on show")


def take_by_keyboard(screen, run, data, numbers, last_press=None):
    """Takes the whole test on the UTF-8 question file `data`, answering block k with numbers[k-1];
    each answer is on disk before the next key. `last_press` makes the ninth press instead of
    Space (when it ends the server too). Returns what results.txt then holds."""
    _wait_focus(run, "otvet", "at the start")
    screen.key("Tab")
    _wait_focus(run, "Button1", "after Tab")
    screen.key("space")
    _wait_block(run, data, 1)
    expected = b""
    for k, number in enumerate(numbers, start=1):
        screen.key("shift+Tab")  # into the box, which selects its text: the number replaces it
        _wait_focus(run, "otvet", f"block {k}")
        screen.type(str(number))
        run.wait_state(lambda s: _main(s)["widgets"]["otvet"]["text"] == str(number),
                       f"the answer box to read {number}")
        screen.key("Tab")
        _wait_focus(run, "Button1", f"block {k}")
        expected += answer_line(data, k, number)
        if k == BLOCKS:
            (last_press or (lambda: screen.key("space")))()
            return expected
        screen.key("space")
        _wait_block(run, data, k + 1)
        run.wait_state(lambda s: run.results() == expected, f"answer {k} in results.txt")
    return expected
