"""The whole test taken with Orca and the keyboard alone, as a blind candidate takes it: type a
number, Tab to the button, Space, Shift+Tab back to the answer box, nine times. What Orca says and
brailles is read from its log: the instruction at the start; at each press, without the focus
moving, what the press recorded ("not recorded" for a number outside 1-3), the question's number,
the question and each answer after its number, on the eighth that it is the last, on the ninth the
end; the question on a braille line, and once Orca's flash is over, what was recorded and the
question still there; and the block on show when the focus enters the box or the button, also a
moment after a press, never one before it. What Orca hands its speech-dispatcher is checked too:
each press's block once, after what was recorded, and none of the program's own separators put
into words at Orca's default punctuation level."""

import functools
import os
import subprocess
import sys
import unittest

import time

from orca.orca_platform import version as orca_version

from desktop_session import DesktopSession
from orca_speech import OrcaSpeech
from program_run import ProgramRun
from session import unittest_main
from waiting import wait_for

# The platform theme the program runs under, as a desktop session picks it (none: Qt's plain one).
# It comes by a name of the test's own: the session drops the caller's QT_QPA_PLATFORMTHEME.
THEME = os.environ.get("MCTEST_PLATFORM_THEME")

STEP_TIMEOUT = 30
# Prints the text of the editable box of the program whose pid is the argument.
BOX_TEXT = """
import sys
import pyatspi
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.get_process_id() == int(sys.argv[1]):
        box = pyatspi.findDescendant(app, lambda a: a is not None and a.getRole() in (
            pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY) and a.getState().contains(pyatspi.STATE_EDITABLE))
        if box is not None:
            print(box.queryText().getText(0, -1), end="")
"""
INSTRUCTION = "ДЛЯ НАЧАЛА НАЖМИТЕ ДАЛЕЕ"
# How the test is taken, told at the start only to a screen reader; and what went wrong with a box
# that holds no number, and what to type, told with the error box, whose text is in English.
HINT = "На каждый вопрос введите номер ответа, нажмите Tab и пробел."
NOT_A_NUMBER = "В поле ответа не число. Нажмите Enter, затем Shift Tab, и введите номер ответа"
BOX = "Номер ответа"
BUTTON = "ДАЛЕЕ"

# Every question and answer differs from every other, so that what Orca says names one block.
BLOCKS = [
    ("Столица России?", "Москва", "Казань", "Тула"),
    ("Сколько будет два плюс два?", "три", "четыре", "пять"),
    ("Кто такие Том и Джерри?", "Кот и мышь", "Две собаки", "Два кота"),
    ("Какого цвета небо?", "Синего", "Зелёного", "Красного"),
    ("Сколько дней в неделе?", "шесть дней", "семь дней", "восемь дней"),
    ("Химическая формула воды?", "H2O", "CO2", "NaCl"),
    ("Самая длинная река Европы?", "Волга", "Дунай", "Днепр"),
    ("Сколько сторон у квадрата?", "Одна", "Две", "Четыре"),
]
# The number typed before each of the nine presses; the first press only shows the first block,
# each later one answers the block before it, and 4 answers nothing.
TYPED = [2, 1, 2, 4, 3, 2, 1, 2, 3]
# How long Orca flashes a message on the braille line (its default) before it shows the focus
# again. Orca 48 keeps a description it generated for an object until a thread of its own lets
# it go, every 2 s: a candidate may come back to the box at any moment of these.
FLASH = 5
QUICK = (0, 0.3, 0.8, 1.3, 1.9)
# Orca 43 brailles a control by its name and role alone, never the block: its line after a flash
# holds no question to check.
BRAILLES_THE_BLOCK = int(orca_version.split(".")[0]) >= 48
LAST_NOTE = "Следующее нажатие ДАЛЕЕ окончит тест."


@functools.cache
def note_braille_unchecked():
    print(f"Orca {orca_version}: braille after a flash not checked, as its lines never hold the "
          "block (docs/screen-readers.md)", file=sys.stderr)
END = "Тест окончен."


def spoken_block(number):
    """What is said of block `number` (1-based): its number, question and numbered answers."""
    question, *answers = BLOCKS[number - 1]
    last = number == len(BLOCKS)
    return [f"Вопрос {number}, последний." if last else f"Вопрос {number}.", question,
            *(f"{n}, {answer}." for n, answer in enumerate(answers, 1)),
            *([LAST_NOTE] if last else [])]


def spoken_record(block, typed):
    """What is said of the answer `typed` to block `block` (1-based) at the press after it."""
    if not 1 <= typed <= 3:
        return "Ответ не записан."
    return f"Записан ответ {typed}, {BLOCKS[block - 1][typed]}."


def in_order(utterances, texts):
    """Whether the texts were all spoken, each after the one before it."""
    said = " ".join(utterances)
    at = 0
    for text in texts:
        at = said.find(text, at)
        if at < 0:
            return False
        at += len(text)
    return True


class TakenWithOrca(unittest.TestCase):
    def setUp(self):
        desktop = DesktopSession()
        desktop.__enter__()
        self.addCleanup(desktop.__exit__, None, None, None)
        self.orca = OrcaSpeech(desktop.root)
        self.orca.__enter__()
        self.addCleanup(self.orca.__exit__)
        self.addCleanup(self.print_speech)
        base = "".join(line + "\r\n" for block in BLOCKS for line in block).encode()
        theme = {"QT_QPA_PLATFORMTHEME": THEME} if THEME else {}
        self.program = ProgramRun(self, base, LANG="C.UTF-8", **theme)
        # Orca ends first, while the program it reads is still there to answer it; with the
        # program gone, its shutdown waits for answers that never come.
        self.addCleanup(self.orca.__exit__)

    def print_speech(self):
        print("What Orca said:", *(f"  {said!r}" for said in self.orca.utterances), sep="\n")
        print("What Orca brailled:", *(f"  {line!r}" for _, line in self.orca.brailled),
              sep="\n")

    def hear(self, what, since, texts):
        """Waits for Orca to speak `texts` in order after its first `since` utterances; returns
        all it said after them."""
        return self.orca.wait_for_speech(what, since, lambda said: in_order(said, texts),
                                         STEP_TIMEOUT)

    def key(self, keys, what, texts, brailled=None):
        """Runs xdotool with `keys` and waits for Orca to speak `texts` after that, and to put
        `brailled` on a braille line, if given."""
        since = self.orca.mark()
        subprocess.run(["xdotool", *keys], check=True)
        said = self.hear(what, since, texts)
        if brailled is not None:
            self.orca.wait_for_braille(what, since, brailled, STEP_TIMEOUT)
        return said

    def press(self, keys, number, typed):
        """Presses the button with `keys` as the `number`th press, with `typed` in the box, and
        checks what Orca says and brailles of it."""
        recorded = [spoken_record(number - 1, typed)] if number > 1 else []
        if number > len(BLOCKS):
            return self.key(keys, f"the end at press {number}", [*recorded, END], END)
        question = spoken_block(number)[:2]
        said = self.key(keys, f"block {number} at its press", [*recorded, *spoken_block(number)],
                        " ".join(question))
        if number == 1:
            self.assertFalse([line for line in said if "Записан" in line or "не записан" in line],
                             "the first press said it recorded")
        return said

    def check_told_once(self, since, number, typed):
        """Checks what Orca handed speech-dispatcher from its message `since` on, when the
        `number`th press with `typed` in the box is done: the block on show (the end after the
        last) once, after what the press recorded, and every message spoken with the symbols it
        was handed, none put into words."""
        recorded = [spoken_record(number - 1, typed)] if number > 1 else []
        told = spoken_block(number) if number <= len(BLOCKS) else [END]
        messages = self.orca.speech.wait_for(f"the press {number}", since, told[-1], STEP_TIMEOUT)
        handed = " ".join(before for before, _ in messages)
        self.assertEqual(handed.count(told[0]), 1, f"press {number} told its block other than "
                         f"once: {messages!r}")
        self.assertTrue(in_order([handed], [*recorded, *told]),
                        f"press {number} did not tell {recorded + told!r} in order: {messages!r}")
        self.assertEqual([after for before, after in messages if after is not None],
                         [before for before, after in messages if after is not None],
                         "speech-dispatcher put symbols into words")

    def check_brailled_after_the_flash(self, since, number, typed):
        """Checks the braille line as it stays once Orca's flash at the `number`th press with
        `typed` in the box is over (a line put since its first `since` utterances): it holds what
        the press recorded and the question on show."""
        if not BRAILLES_THE_BLOCK:
            note_braille_unchecked()
            return
        time.sleep(FLASH + 1)
        lines = self.orca.braille_since(since)
        shown = [*([spoken_record(number - 1, typed)] if number > 1 else []),
                 " ".join(spoken_block(number)[:2])]
        self.assertTrue(lines and in_order([lines[-1]], shown),
                        f"after the flash of press {number} braille shows {lines[-1:]!r}, not "
                        f"{shown!r}")

    def type(self, text):
        self.key(["type", "--delay", "50", text], f"the typed {text}", [text])
        # Orca echoes a key as it goes down, which says nothing of the box: under load the box
        # may not have taken it yet, and a press then would take the text before.
        wait_for(lambda: self.box_text().endswith(text), STEP_TIMEOUT, f"{text} in the answer box")

    def box_text(self):
        """The answer box's text, as the accessibility bus gives it. Asked by a process of its
        own: pyatspi keeps the bus of its first use, and each test has a bus of its own."""
        return subprocess.run([sys.executable, "-c", BOX_TEXT, str(self.program.process.pid)],
                              check=True, capture_output=True, text=True).stdout

    def start(self):
        self.hear("the window, the instruction, how to take the test and the answer box", 0,
                  ["Тест", BOX, INSTRUCTION, HINT])

    def applications(self):
        import pyatspi  # connects to this test's session bus, set up by now

        return [app for app in pyatspi.Registry.getDesktop(0)
                if app is not None and app.get_process_id() == self.program.process.pid]

    def test_whole_test_taken_with_the_keyboard(self):
        self.start()
        # A second, empty application of the program (GTK's own bridge, under the gtk3 theme)
        # would be listed to the candidate beside the real one.
        self.assertEqual(len(self.applications()), 1, self.applications())
        for press, number in enumerate(TYPED, 1):
            self.type(str(number))
            self.key(["key", "Tab"], f"the button before press {press}", [BUTTON])
            handed = self.orca.speech.mark()
            said_before = self.orca.mark()
            self.press(["key", "space"], press, number)
            if press > len(BLOCKS):
                self.check_told_once(handed, press, number)
                break
            self.check_told_once(handed, press, number)
            self.check_brailled_after_the_flash(said_before, press, number)
            self.key(["key", "shift+Tab"], f"block {press} with the answer box",
                     [BOX, *spoken_block(press)])
        self.assertEqual(self.program.results_after_exit().decode(), "".join(
            block[number] + "\r\n" for block, number in zip(BLOCKS, TYPED[1:]) if number <= 3))

    def test_a_quick_return_reads_the_block_on_show(self):
        """The focus back in the box 0-2 s after each press, and then on the button, before an
        Orca that keeps what it generated of an object a while (Orca 48: 2 s) lets it go: each
        says the block on show, none before it."""
        self.start()
        for press, number in enumerate(TYPED, 1):
            self.type(str(number))
            self.key(["key", "Tab"], f"the button before press {press}", [BUTTON])
            delay = QUICK[press % len(QUICK)]
            subprocess.run(["xdotool", "key", "space", "sleep", str(delay)], check=True)
            if press > len(BLOCKS):
                break
            older = [f"Вопрос {before}." for before in range(1, press)]
            for keys, control in ((["key", "shift+Tab"], BOX), (["key", "Tab"], BUTTON)):
                said = self.key(keys, f"block {press} with {control}",
                                [control, *spoken_block(press)])
                self.assertFalse([line for line in said if any(old in line for old in older)],
                                 f"{control} {delay} s after press {press} said a block before "
                                 f"block {press}: {said!r}")
            self.key(["key", "shift+Tab"], f"the box after block {press}", [BOX])
        self.assertEqual(self.program.results_after_exit().decode(), "".join(
            block[number] + "\r\n" for block, number in zip(BLOCKS, TYPED[1:]) if number <= 3))

    def test_enter_and_a_click_press_too_and_an_error_box_tells_no_block(self):
        first = spoken_block(1)
        self.start()
        self.key(["key", "Tab"], "the button", [BUTTON, INSTRUCTION])
        self.press(["key", "Return"], 1, None)
        self.key(["key", "shift+Tab"], "the answer box", [BOX, *first])
        self.type("x")
        self.key(["key", "Tab"], "the button", [BUTTON, *first])
        # The box's caption, what went wrong in Russian, and its button, in whatever words this
        # Orca names their roles (Orca 43 also reads the box's English text, Orca 48 not).
        said = self.key(["key", "Return"], "the error box", ["mctest", NOT_A_NUMBER, "OK"])
        self.assertFalse([line for line in said if "notification" in line or "Вопрос" in line
                          or "записан" in line], "a press that failed told a block")
        self.key(["key", "Return"], "the button again, once the box closed", [BUTTON, *first])
        # Back in the box, Orca 48 at times says only its selected text: enough to go on.
        self.key(["key", "shift+Tab"], "the answer box", ["x"])
        self.type("2")  # "x2": hexadecimal, so answer 2
        # The button's middle, where the window manager put the window: a click moves the focus
        # to the button and presses it.
        window = subprocess.run(["xdotool", "search", "--name", "^Тест$"], check=True,
                                capture_output=True, text=True).stdout.split()[0]
        self.press(["mousemove", "--window", window, "204", "328", "click", "1"], 2, 2)


if __name__ == "__main__":
    unittest_main()
