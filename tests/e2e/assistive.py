"""Driving the program through the accessibility bus (AT-SPI), for displays no input tool reaches:
Debian 12's cage offers no virtual-keyboard or virtual-pointer protocol, so neither wtype nor any
other tool can type or click into it, and ydotool needs /dev/uinput. Text goes into the answer box
through its editable-text interface and buttons are pressed through their "Press" action, the way
assistive tools do; each reaches the same handlers that typing and clicking reach."""

import os

from checks import expect
from waiting import wait_for


class Assistive:
    """The program with process id `pid` on the session bus at `bus_address`. The scenario's
    process connects to one bus only: pyatspi takes the address when it is first imported."""

    def __init__(self, pid, bus_address, timeout=60):
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus_address
        import pyatspi

        self.atspi = pyatspi
        self.pid = pid
        self.app = wait_for(self._find_app, timeout, "the program on the accessibility bus")

    def _find_app(self):
        for app in self.atspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == self.pid:
                return app
        return None

    def _descendants(self, accessible):
        for child in accessible:
            if child is not None:
                yield child
                yield from self._descendants(child)

    def control(self, role, name, timeout=60):
        """The one control of `role` named `name` in any of the program's windows: its name is
        `name`, or begins with it as a sentence, as a name that carries the block on show after
        the caption does; a voice-control tool finds a control by its caption so too."""
        def found():
            self.app.clear_cache()
            matches = [a for a in self._descendants(self.app) if a.getRole() == role and
                       (a.name == name or a.name.startswith(name + ". "))]
            return matches[0] if len(matches) == 1 else None
        return wait_for(found, timeout, f"one control named {name!r}")

    def press(self, name):
        """Presses the button named `name` through its "Press" action."""
        action = self.control(self.atspi.ROLE_PUSH_BUTTON, name).queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        expect("Press" in names, True, f"the button {name!r} has a Press action ({names})")
        expect(action.doAction(names.index("Press")), True, f"pressing {name!r}")

    def set_answer(self, text):
        """Replaces the answer box's text, as a screen reader's user does."""
        box = self.control(self.atspi.ROLE_TEXT, "Номер ответа")
        expect(box.queryEditableText().setTextContents(text), True, "setting the answer box")
