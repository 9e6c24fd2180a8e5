"""A key held down on the button, as X repeats it: the button is pressed once, not once a repeat;
a held key that comes up while another program has the keyboard is not held any more; and an error
box that comes up while the key that brought it is still held stays up until a new press."""

import time

import xlib
from checks import expect
from questions import SAMPLE, answer_line, answers_shown, question
from registry import scenario

REPEATS = 10  # held for this many of the server's repeats past its delay


def on_the_button(x, typed):
    """Block 1 on show with `typed` in the answer box and the focus on the button: (program,
    window, how long a key is held for REPEATS of the server's repeats)."""
    repeat = xlib.key_repeat(x.server.display)
    if repeat is None:
        raise AssertionError("the X server does not repeat a held key: nothing to check")
    delay, interval = repeat
    run, win = x.open(SAMPLE)
    win.begin(SAMPLE)
    win.answer(typed)
    win.keys("Tab")
    run.wait_state(lambda s: s["focus"] == "Button1", "focus on the button")
    return run, win, delay + REPEATS * interval


def held_key(key):
    def run_scenario(ctx):
        with ctx.x() as x:
            run, win, held = on_the_button(x, "2")
            x.screen.hold(key, held)
            # Back to the box: once the focus is there, every key before it has been handled.
            x.screen.key("shift+Tab")
            try:
                run.wait_state(lambda s: s["focus"] == "otvet", "focus back in the answer box")
            except AssertionError:
                raise AssertionError(f"the held {key} ran through the test: results.txt is "
                                     f"{run.results()!r}") from None
            expect(win.shown(), (question(SAMPLE, 2), answers_shown(SAMPLE, 2)),
                   "the labels after the held key")
            expect(run.results(), answer_line(SAMPLE, 1, 2), "results.txt")
    return run_scenario


for _key in ("space", "Return"):
    scenario(f"held-{_key.lower()}-presses-once")(held_key(_key))


@scenario("key-released-while-another-program-has-the-keyboard")
def key_released_elsewhere(ctx):
    with ctx.x() as x:
        run, win = x.open(SAMPLE)
        win.begin(SAMPLE)
        win.answer("2")
        win.keys("Tab")
        run.wait_state(lambda s: s["focus"] == "Button1", "focus on the button")
        x.screen.run("xdotool", "keydown", "Return")  # presses once, on the way down
        win.wait_block(SAMPLE, 2)
        with xlib.keyboard_grabbed(x.server.display):
            run.wait_state(lambda s: not win.main(s)["active"], "the window to lose the keyboard")
            x.screen.run("xdotool", "keyup", "Return")  # seen by the grabbing client alone
        run.wait_state(lambda s: win.main(s)["active"], "the window to get the keyboard back")
        x.screen.key("Return")
        win.wait_block(SAMPLE, 3)
        expect(run.results(), answer_line(SAMPLE, 1, 2) + answer_line(SAMPLE, 2, 2),
               "results.txt")


@scenario("key-held-before-an-error-box-does-not-close-it")
def held_into_a_box(ctx):
    with ctx.x() as x:
        run, win, held = on_the_button(x, "abc")
        x.screen.run("xdotool", "keydown", "Return")  # presses the button: the box comes up
        box_id, _ = win.wait_box()
        time.sleep(held)  # and the key repeats into it
        x.screen.run("xdotool", "keyup", "Return")
        # A repeat that pressed OK would have closed the box before the key came up.
        expect(box_id in x.screen.windows(win.box_title), True, "the box up after the held key")
        x.screen.key("Return")  # a new press closes it
        x.screen.wait_gone(box_id)
        # Back to the box: the keys were all handled, and no second press made a second box.
        x.screen.key("shift+Tab")
        run.wait_state(lambda s: s["focus"] == "otvet", "focus back in the answer box")
        expect(x.screen.windows(win.box_title), [], "error boxes on show at the end")
        expect(win.shown(), (question(SAMPLE, 1), answers_shown(SAMPLE, 1)),
               "the labels after the box")
        expect(run.results(), b"", "results.txt")


@scenario("key-held-into-an-error-box-comes-up-on-the-window-it-blocks")
def held_key_up_elsewhere(ctx):
    # The key comes up while the keyboard is on the test window, which the box blocks: Qt drops
    # that release, and the box must still know the key is up, so that a new press closes it.
    with ctx.x() as x:
        run, win, _ = on_the_button(x, "abc")
        x.screen.run("xdotool", "keydown", "Return")
        box_id, _ = win.wait_box()
        x.screen.run("xdotool", "windowfocus", "--sync", str(win.id))
        x.screen.run("xdotool", "keyup", "Return")
        x.screen.focus(box_id)
        x.screen.key("Return")
        try:
            x.screen.wait_gone(box_id, 10)
        except TimeoutError:
            raise AssertionError("a new Enter on the box did not close it") from None
        expect(run.results(), b"", "results.txt")
