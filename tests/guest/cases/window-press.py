"""The built window in the guest, on an X server of its own, driven by xdotool as a person would:
the test in FOLDER, the answers given as arguments; after answer 3 the command
--away runs (the share goes away). The press of answer 4 must then wait: Label1 says so (as the
end-to-end tests' probe reads it) and the window draws it (as Xvfb's frame buffer shows), and
once the share is back the test goes on to its end. Prints what it saw and the program's exit
code; exits 1 where something was not as it should be. Only the program runs in FOLDER: a
process whose folder is on the share may wait for it (xdotool did, for the server's whole absence).

    python3 window-press.py --folder FOLDER --away COMMAND ANSWER...
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import time

TITLE = "Тест"
INITIAL_QUESTION = "ДЛЯ НАЧАЛА НАЖМИТЕ ДАЛЕЕ"
WAITING_TEXT = "ПОДОЖДИТЕ: ОТВЕТ СОХРАНЯЕТСЯ В ФАЙЛ"
EDIT_CENTRE = (24 + 89 // 2, 208 + 21 // 2)  # where the answer box and the button were designed
BUTTON_CENTRE = (104 + 201 // 2, 296 + 65 // 2)
DISPLAY = ":7"
FRAME_BUFFER = "/tmp/window-fb/Xvfb_screen0"  # Xvfb -fbdir: the screen as an XWD file
PROBE = "/tmp/window-probe.json"


class Failure(Exception):
    pass


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise Failure(f"no {what} within {seconds} s")


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], check=True, capture_output=True,
                          text=True).stdout


def shown():
    """The window as the probe last wrote it (None while it is not on show)."""
    try:
        with open(PROBE, "rb") as f:
            state = json.loads(f.read())
    except (FileNotFoundError, ValueError):
        return None
    return next((w for w in state["windows"] if w["title"] == TITLE), None)


def label1():
    window = shown()
    return window and window["widgets"]["Label1"]["text"]


def label1_place(window_id):
    """Label1's place on the screen: left, top, width, height."""
    at = dict(line.split("=") for line in xdotool("getwindowgeometry", "--shell",
                                                  window_id).split())
    left, top, width, height = wait_for(shown, 30, "window")["widgets"]["Label1"]["geometry"]
    return int(at["X"]) + left, int(at["Y"]) + top, width, height


def pixels(place):
    """What the frame buffer holds at `place`, as drawn now."""
    with open(FRAME_BUFFER, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header, bits_per_pixel, bytes_per_line, colours = fields[0], fields[11], fields[12], fields[19]
    start = header + 12 * colours
    x, y, width, height = place
    size = bits_per_pixel // 8
    return [data[start + row * bytes_per_line + x * size:
                 start + row * bytes_per_line + (x + width) * size]
            for row in range(y, y + height)]


class Window:
    def __init__(self):
        self.id = wait_for(lambda: subprocess.run(
            ["xdotool", "search", "--name", f"^{TITLE}$"], capture_output=True,
            text=True).stdout.split(), 60, "window")[0]
        wait_for(lambda: (shown() or {}).get("focus") == "otvet", 60, "focus in the box")

    def click(self, x, y):
        xdotool("mousemove", "--window", self.id, str(x), str(y), "click", "1")

    def answer(self, text):
        self.click(*EDIT_CENTRE)
        xdotool("key", "ctrl+a", "BackSpace")
        xdotool("type", text)
        wait_for(lambda: (shown() or {}).get("widgets", {}).get("otvet", {}).get("text") == text,
                 30, f"{text!r} typed")

    def press(self):
        self.click(*BUTTON_CENTRE)

    def wait_question(self, before, seconds):
        """Waits for Label1 to show a question other than `before`; returns it."""
        def moved():
            text = label1()
            return text not in (None, before, WAITING_TEXT) and text
        return wait_for(moved, seconds, "next question")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--away", required=True)
    parser.add_argument("answers", nargs="+")
    args = parser.parse_args()
    os.makedirs(os.path.dirname(FRAME_BUFFER), exist_ok=True)
    server = subprocess.Popen(["Xvfb", DISPLAY, "-nolisten", "tcp", "-screen", "0", "800x600x24",
                               "-fbdir", os.path.dirname(FRAME_BUFFER)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ.update(DISPLAY=DISPLAY, HOME="/tmp/window-home", LANG="C.UTF-8",
                      XDG_RUNTIME_DIR="/tmp/window-runtime", QT_QPA_PLATFORM="xcb",
                      DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
    for folder in (os.environ["HOME"], os.environ["XDG_RUNTIME_DIR"]):
        os.makedirs(folder, mode=0o700, exist_ok=True)
    program = None
    try:
        wait_for(lambda: os.path.exists("/tmp/.X11-unix/X7"), 30, "X server")
        with open("/tmp/window-mctest.err", "wb") as err:
            program = subprocess.Popen(
                ["mctest"], cwd=args.folder, stderr=err, stdout=err,
                env=dict(os.environ, LD_PRELOAD="/host/bin/mctest-probe.so",
                         MCTEST_E2E_PROBE=PROBE))
        window = Window()
        window.press()
        question = window.wait_question(INITIAL_QUESTION, 60)
        for k, answer in enumerate(args.answers, start=1):
            if k == 4:
                question = away(window, args.away, answer, question)
                continue
            window.answer(answer)
            window.press()
            if k < len(args.answers):
                question = window.wait_question(question, 60)
        status = program.wait(120)
        print(f"window: exit {status}")
        return 0 if status == 0 else 1
    except Failure as failure:
        print(f"window: {failure}")
        return 1
    finally:
        if program and program.poll() is None:
            program.kill()
            program.wait()
        server.terminate()
        server.wait()
        with open("/tmp/window-mctest.err", errors="replace") as err:
            for line in err:
                print(f"window: mctest said: {line.rstrip()}")


def away(window, command, answer, question):
    """The press of answer 4 with the share away; returns the question it leads to."""
    subprocess.run(command, shell=True, check=True)
    window.answer(answer)
    place = label1_place(window.id)
    before = pixels(place)
    pressed = time.monotonic()
    window.press()
    wait_for(lambda: label1() == WAITING_TEXT, 20, "waiting text in Label1")
    said = time.monotonic() - pressed
    # Drawn anew: Label1's pixels change from the question's to the waiting text's; and drawn
    # again after the window is unmapped and mapped (Xvfb keeps no backing store, so only the
    # program's answer to the expose brings them back).
    waiting = wait_for(lambda: (lambda now: now != before and now)(pixels(place)), 10,
                       "waiting text drawn in the frame buffer")
    xdotool("windowunmap", "--sync", window.id)
    gone = pixels(place)
    xdotool("windowmap", "--sync", window.id)
    wait_for(lambda: pixels(place) == waiting, 10, "waiting text drawn again after an expose")
    if gone == waiting or label1() != WAITING_TEXT:
        raise Failure("the expose proved nothing: the text stayed unmapped, or the press ended")
    print(f"window: waiting text on show {said:.1f} s after the press, drawn, and drawn again "
          f"after an expose {time.monotonic() - pressed:.1f} s after the press")
    question = window.wait_question(question, 600)
    print(f"window: the press went on {time.monotonic() - pressed:.0f} s after it was made")
    return question


if __name__ == "__main__":
    sys.exit(main())
