"""Driving the test window as a person does: the answer box, the button and the error boxes."""

import os

from checks import expect, expect_in
from questions import answer_line, answers_shown, question
from waiting import wait_for

TITLE = "Тест"
INITIAL_QUESTION = "ДЛЯ НАЧАЛА НАЖМИТЕ ДАЛЕЕ"
# Label1 while a press waits on its files; a press made meanwhile does nothing.
WAITING_TEXT = "ПОДОЖДИТЕ: ОТВЕТ СОХРАНЯЕТСЯ В ФАЙЛ"
STARTUP_BOX = "Application Error"
EDIT_CENTRE = (24 + 89 // 2, 208 + 21 // 2)  # where the answer box and the button were designed
BUTTON_CENTRE = (104 + 201 // 2, 296 + 65 // 2)


def app_title(exe):
    """The error boxes' caption: the program file's name up to its first "." (the whole name
    when that leaves nothing), all but its first character in lower case."""
    name = os.path.basename(exe).split(".")[0] or os.path.basename(exe)
    return name[:1] + name[1:].lower()


def expect_refused_start(screen, run, message):
    """A start that failed with `message`: the start-up box is the only window the program ever
    shows, and after its OK the program ends with exit code 1, the message on stderr too. Returns
    the box's text."""
    box_id = screen.wait_window(STARTUP_BOX, unless=run.ensure_alive)
    box = run.wait_state(lambda s: s["windows"], "the start-up box")["windows"][0]
    expect_in(message, box.get("text", ""), "the start-up box")
    screen.focus(box_id)
    screen.key("Return")
    expect(run.wait(), 1, "exit code")
    expect_in(message, run.stderr(), "stderr")
    expect(run.windows_shown(), [STARTUP_BOX], "every window the program showed")
    return box.get("text", "")


class TestWindow:
    def __init__(self, program, screen):
        self.program = program
        self.screen = screen
        self.box_title = app_title(program.exe)
        self.id = None

    def wait_open(self, timeout=60):
        """Waits for the window and for it to be ready for input (placed, focus in the box)."""
        self.id = self.screen.wait_window(TITLE, timeout, unless=self.program.ensure_alive)
        wait_for(self._placed, timeout, "the window to take its place")
        self.program.wait_state(lambda s: self.main(s) and self.main(s)["focus"] == "otvet",
                                "the window's focus in the answer box")
        self.screen.focus(self.id)
        self.program.wait_state(lambda s: s["focus"] == "otvet", "the keyboard in the answer box")
        return self

    def _placed(self):
        return self.screen.outer_geometry(self.id)[:2] == (148, 204)

    # --- what is on show (from the probe) -----------------------------------------------------
    def main(self, state):
        return next((w for w in state["windows"] if w["title"] == TITLE), None)

    def shown(self, state=None):
        """(question, answers) as the two labels show them."""
        window = self.main(state or self.program.state())
        return window["widgets"]["Label1"]["text"], window["widgets"]["Label2"]["text"]

    def wait_shown(self, question, answers=None, timeout=60):
        def showing(state):
            window = self.main(state)
            if not window:
                return False
            labels = window["widgets"]
            return labels["Label1"]["text"] == question and (
                answers is None or labels["Label2"]["text"] == answers)
        self.program.wait_state(showing, f"the question {question!r} on show", timeout)

    def wait_block(self, data, k):
        """Waits for block k (from 1) of the UTF-8 question file `data` to be on show."""
        self.wait_shown(question(data, k), answers_shown(data, k))

    def wait_first_block(self):
        """Waits for the first press to be done, whatever block 1 shows: a press made while it
        still reads a huge line would be one the window does not take."""
        self.program.wait_state(
            lambda s: self.main(s) and self.shown(s)[0] not in (INITIAL_QUESTION, WAITING_TEXT),
            "block 1 on show")

    def begin(self, data):
        """The first press: block 1 comes on show."""
        self.press()
        self.wait_block(data, 1)

    def answer_blocks(self, data, numbers, first=1, before=b""):
        """With block `first` on show and results.txt holding `before`, types and presses the
        numbers for it and the blocks after it, checking each press on screen and in the file
        before the next; returns what results.txt holds then."""
        expected = before
        for k, number in enumerate(numbers, start=first):
            self.answer(str(number))
            self.press()
            expected += answer_line(data, k, number)
            self.wait_block(data, k + 1)
            self.wait_results(expected)
        return expected

    # --- input ----------------------------------------------------------------------------------
    def press(self):
        """Clicks "ДАЛЕЕ"."""
        self.screen.click(self.id, *BUTTON_CENTRE)

    def answer(self, text):
        """Replaces the answer box's text by typing, as a person would."""
        self.screen.focus(self.id)
        self.screen.click(self.id, *EDIT_CENTRE)
        self.screen.key("ctrl+a", "BackSpace")
        if text:
            self.screen.type(text)
        self.program.wait_state(lambda s: self.main(s)["widgets"]["otvet"]["text"] == text,
                                f"the answer box to read {text!r}")

    def keys(self, *keys):
        self.screen.focus(self.id)
        self.screen.key(*keys)

    def wait_results(self, expected, timeout=60):
        def reached():
            self.program.ensure_alive()
            return self.program.results() == expected
        try:
            wait_for(reached, timeout, "results.txt")
        except TimeoutError:
            raise AssertionError(f"results.txt is {self.program.results()!r}, "
                                 f"expected {expected!r}") from None

    # --- error boxes ------------------------------------------------------------------------
    def wait_box(self, title=None, timeout=60):
        """The one error box on show: its window id and what the probe saw of it."""
        title = title or self.box_title
        box_id = self.screen.wait_window(title, timeout, unless=self.program.ensure_alive)
        state = self.program.wait_state(
            lambda s: any(w["title"] == title for w in s["windows"]), f"the box {title!r}")
        return box_id, next(w for w in state["windows"] if w["title"] == title)

    def dismiss(self, box_id, how="enter"):
        """OK on the box, by Enter, Space or a click on its button; waits for it to go."""
        self.screen.focus(box_id)
        if how == "click":
            state = self.program.state()
            box = next(w for w in state["windows"] if w["title"] != TITLE)
            x, y, w, h = next(b for b in box["buttons"] if "OK" in b["text"])["geometry"]
            self.screen.click(box_id, x + w // 2, y + h // 2)
        else:
            self.screen.key({"enter": "Return", "space": "space"}[how])
        self.screen.wait_gone(box_id)

    def expect_box(self, text, how="enter"):
        """Waits for the error box, checks its caption and text, and dismisses it."""
        box_id, box = self.wait_box()
        expect(box.get("text"), text, "the error box's text")
        self.dismiss(box_id, how)
