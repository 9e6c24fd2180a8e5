"""The test window as a screen reader sees it through AT-SPI: the window, the question, the answers,
the answer box and the button can be found and read, and the whole test can be taken through the
accessibility interfaces alone: keys typed through the registry, as assistive tools type, and the
button pressed through its action."""

import time
import unittest

from desktop_session import DesktopSession
from program_run import ProgramRun
from session import unittest_main

START_TIMEOUT = 90
STEP_TIMEOUT = 30
BACKSPACE = 0xFF08  # its X keysym

# Eight blocks; "&&" is drawn as "&" and "&x" as an underlined "x", so a reader must hear "&" and
# "x"; one question is in Windows-1251, shown through the Russian locale's code page.
BLOCKS = [
    ("Столица России?", "Москва", "Казань", "Тула"),
    ("Сколько будет 2 + 2?", "3", "4", "5"),
    ("Кто такие Том && Джерри?", "&Кот и мышь", "Две собаки", "Два кота"),
    ("Какого цвета небо?", "Синего", "Зелёного", "Красного"),
    ("Сколько дней в неделе?".encode("cp1251"), "5", "6", "7"),
    ("Химическая формула воды?", "H2O", "CO2", "NaCl"),
    ("Самая длинная река Европы?", "Волга", "Дунай", "Днепр"),
    ("Сколько сторон у квадрата?", "3", "4", "5"),
]
CHOSEN = [1, 2, 1, 3, 3, 1, 2, 2]


def as_bytes(line):
    return line if isinstance(line, bytes) else line.encode("utf-8")


def spoken(line):
    text = line.decode("cp1251") if isinstance(line, bytes) else line
    return text.replace("&&", "\0").replace("&", "").replace("\0", "&")


def wait_for(what, probe, timeout=STEP_TIMEOUT):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = probe()
            if last:
                return last
        except AssertionError:
            raise
        except Exception as error:  # the object may not be on the bus yet
            last = error
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}; last seen: {last!r}")


def descendants(accessible):
    for child in accessible:
        if child is not None:
            yield child
            yield from descendants(child)


class ScreenReader(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        desktop = DesktopSession()
        desktop.__enter__()
        cls.addClassCleanup(desktop.__exit__, None, None, None)
        import pyatspi  # connects to the session bus set up just now
        from gi.repository import Atspi

        cls.atspi = pyatspi
        cls.synth = Atspi

    def setUp(self):
        base = b"".join(as_bytes(line) + b"\r\n" for block in BLOCKS for line in block)
        # LC_CTYPE picks the code page of the Windows-1251 line; LANG keeps Qt's own UTF-8.
        self.program = ProgramRun(self, base, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                                  QT_ACCESSIBILITY="1", LANG="C.UTF-8", LC_CTYPE="ru_RU.UTF-8")
        self.app = wait_for("the program on the accessibility bus", self.find_app, START_TIMEOUT)

    def find_app(self):
        if self.program.process.poll() is not None:
            raise AssertionError(f"mctest exited with {self.program.process.returncode}:\n"
                                 + self.program.output())
        for app in self.atspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == self.program.process.pid:
                return app
        return None

    def find(self, what, match):
        def probe():
            found = [a for a in descendants(self.app) if match(a)]
            if len(found) > 1:
                raise AssertionError(f"more than one {what}: {found}")
            return found[0] if found else None

        try:
            return wait_for(what, probe)
        except AssertionError as error:
            tree = self.tree()
            raise AssertionError(f"{error}\nthe program's accessible tree:\n{tree}") from None

    def tree(self):
        def lines(accessible, depth):
            try:
                yield f"{'  ' * depth}{accessible.getRoleName()} {accessible.name!r}" \
                      f" {accessible.description!r}"
                for child in accessible:
                    if child is not None:
                        yield from lines(child, depth + 1)
            except Exception as error:  # the program may be gone
                yield f"{'  ' * depth}({error})"

        return "\n".join(lines(self.app, 0))

    def controls(self):
        roles = self.atspi
        window = self.find("the window", lambda a: a.getRole() == roles.ROLE_FRAME)
        question = self.find("the question", lambda a: a.getRole() == roles.ROLE_LABEL
                             and a.description == "Вопрос")
        answers = self.find("the answers", lambda a: a.getRole() == roles.ROLE_LABEL
                            and a.description == "Ответы")
        box = self.find("the answer box", lambda a: a.getRole() in (roles.ROLE_TEXT,
                                                                   roles.ROLE_ENTRY)
                        and a.getState().contains(roles.STATE_EDITABLE))
        button = self.find("the button", lambda a: a.getRole() == roles.ROLE_PUSH_BUTTON)
        return window, question, answers, box, button

    @staticmethod
    def name(accessible):
        accessible.clear_cache()  # a reader must get the text on show now
        return accessible.name

    def press(self, button):
        action = button.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        self.assertIn("Press", names)
        self.assertTrue(action.doAction(names.index("Press")))

    def type_number(self, box, number):
        wait_for("the answer box to have the focus",
                 lambda: box.getState().contains(self.atspi.STATE_FOCUSED))
        text = box.queryText()
        for _ in range(text.characterCount):
            self.synth.generate_keyboard_event(BACKSPACE, None, self.synth.KeySynthType.SYM)
        self.synth.generate_keyboard_event(0, str(number), self.synth.KeySynthType.STRING)
        wait_for(f"{number} in the answer box", lambda: text.getText(0, -1) == str(number))

    def test_window_and_controls_are_named(self):
        window, question, _answers, box, button = self.controls()
        self.assertEqual(window.name, "Тест")
        # Its caption first, where the block on show follows it (Qt 6.8 on).
        self.assertRegex(button.name, r"^ДАЛЕЕ(\. |$)")
        self.assertTrue(box.name, "the answer box has no name to be read out")
        self.assertEqual(self.name(question), "ДЛЯ НАЧАЛА НАЖМИТЕ ДАЛЕЕ")
        for control in (box, button):
            self.assertTrue(control.getState().contains(self.atspi.STATE_FOCUSABLE), control)

    def test_whole_test_taken_through_the_interfaces(self):
        _window, question, answers, box, button = self.controls()
        for block, choice in zip(BLOCKS, CHOSEN):
            self.press(button)
            expected = spoken(block[0])
            wait_for(f"question {expected!r}", lambda: self.name(question) == expected)
            shown = " ".join(spoken(answer) for answer in block[1:])
            self.assertEqual(self.name(answers), shown)
            self.type_number(box, choice)
        self.press(button)
        self.assertEqual(self.program.results_after_exit(),
                         b"".join(as_bytes(block[choice]) + b"\r\n"
                                  for block, choice in zip(BLOCKS, CHOSEN)))

    def test_box_set_through_its_interface_records_the_number_it_shows(self):
        # Some assistive tools write the box's text instead of typing it; the answer recorded must
        # still be the one the box shows, never the number it held before.
        _window, question, _answers, box, button = self.controls()
        for block in BLOCKS:
            self.press(button)
            wait_for("the next question", lambda: self.name(question) == spoken(block[0]))
            self.assertTrue(box.queryEditableText().setTextContents("3"))
            wait_for("3 in the answer box", lambda: box.queryText().getText(0, -1) == "3")
        self.press(button)
        self.assertEqual(self.program.results_after_exit(),
                         b"".join(as_bytes(block[3]) + b"\r\n" for block in BLOCKS))


if __name__ == "__main__":
    unittest_main()
