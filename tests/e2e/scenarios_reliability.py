"""The result file under an adversary: a file size limit, a full disk, a FIFO whose reader stops,
files that are not what they seem or that change under the program; and the program short of
memory or in an odd locale. No answer may be torn, lost or doubled, the window must never freeze,
no file outside the folder may be touched, and every failure must say what it is. A new file's
mode follows the umask, and no descriptor of it outlives an exec."""

import contextlib
import errno
import fcntl
import os
import re
import resource
import shutil
import signal
import socket
import stat
import subprocess

import namespaces
from checks import expect, expect_in
from children import die_with_parent
from form import TITLE, expect_refused_start
from program import Launcher, built_with_asan
from questions import CRLF, SAMPLE, answer_line, make
from registry import Skip, scenario
from scenarios_faults import DISK_FULL_BOX
from scenarios_result_name import NAME_GONE_BOX
from tracing import Strace
from waiting import wait_for


def _long_answer(shown, size):
    """A long answer line of which the label shows only `shown`, the part before its NUL: the
    probe's snapshots stay small while the lines recorded are long."""
    return shown.encode() + b"\0" + b"." * size


def _io_error_box(err):
    """The box of an errno that the program's table does not name."""
    return f"I/O error {1000 + err}."


def _set_limit(pid, limit, value):
    """Sets the running program's soft limit; its hard limit stays."""
    resource.prlimit(pid, limit, (value, resource.prlimit(pid, limit)[1]))


@scenario("results-past-a-file-size-limit")
def file_size_limit(ctx):
    # The write that crosses the limit stops part-way and then fails with EFBIG; the part written
    # is cut off again, and once the limit is lifted the answer is written whole.
    first, second = _long_answer("A1", 3000), _long_answer("A2", 3000)
    base = make(["Q1", first, "b1", "c1"], ["Q2", second, "b2", "c2"])
    with ctx.x() as x:
        run, win = x.open(base)
        win.press()
        win.wait_shown("Q1", "A1 b1 c1")
        win.press()
        win.wait_shown("Q2", "A2 b2 c2")
        win.wait_results(first + CRLF)
        _set_limit(run.pid, resource.RLIMIT_FSIZE, 5000)  # the second answer ends past it
        win.press()
        win.expect_box(_io_error_box(errno.EFBIG))
        expect(run.results(), first + CRLF, "results.txt after the write that crossed the limit")
        _set_limit(run.pid, resource.RLIMIT_FSIZE, resource.RLIM_INFINITY)
        win.press()  # block 3 (empty): the pending answer first, then this one
        win.wait_results(first + CRLF + second + CRLF + CRLF)
        for _ in range(5):  # blocks 4 to 8, empty too
            win.press()
        expect(run.wait(), 0, "exit code")
    expect(run.results(), first + CRLF + second + CRLF + CRLF * 6, "results.txt")


@contextlib.contextmanager
def _small_tmpfs(path, size):
    os.makedirs(path)
    namespaces.own_mounts(path)
    namespaces.mount_tmpfs(path, size)
    try:
        yield path
    finally:
        namespaces.unmount(path)


def _fill(path):
    """Writes a file until the file system is full."""
    with contextlib.suppress(OSError), open(path, "wb", buffering=0) as f:  # no room for it, even
        while True:
            f.write(b"\0" * 4096)


@scenario("results-on-a-full-tmpfs")
def full_tmpfs(ctx):
    # The kernel takes what fits of the answer in the file's last page and then reports ENOSPC: the
    # file is cut back to the whole answers before the press returns, and stays so when the program
    # is killed while the disk is still full.
    first, second = _long_answer("A1", 1000), _long_answer("A2", 6000)
    base = make(["Q1", first, "b1", "c1"], ["Q2", second, "b2", "c2"])
    with _small_tmpfs(os.path.join(ctx.workdir, "fs"), "256k") as fs:
        with ctx.x() as x:
            run = x.program(base, cwd=fs)
            win = x.window(run.start())
            win.press()
            win.wait_shown("Q1", "A1 b1 c1")
            win.press()
            win.wait_shown("Q2", "A2 b2 c2")
            win.wait_results(first + CRLF)
            _fill(os.path.join(fs, "filler"))
            for press in (1, 2):
                win.press()
                win.expect_box(DISK_FULL_BOX)
                expect(run.results(), first + CRLF, f"results.txt after failed write {press}")
            run.send(signal.SIGKILL)
            run.wait()
            expect(run.results(), first + CRLF, "results.txt after SIGKILL")


# mkfs's options and the smallest image each accepts (the file is sparse); no blocks kept for root,
# which the tests may be.
_DISK_IMAGES = {"ext4": (["-q", "-m", "0"], 48 << 20), "btrfs": (["-q", "-f"], 128 << 20),
                "xfs": (["-q"], 320 << 20)}


_LOOP_SET_FD, _LOOP_CTL_GET_FREE = 0x4C00, 0x4C82


def _free_loop_device(workdir):
    """The node of a free loop device: the machine's, or one made in `workdir` where the machine's
    /dev has none (a chroot's)."""
    control = "/dev/loop-control"
    try:
        if not os.access(control, os.W_OK):
            control = os.path.join(workdir, "loop-control")
            if not os.path.exists(control):
                os.mknod(control, 0o600 | stat.S_IFCHR, os.makedev(10, 237))
        fd = os.open(control, os.O_RDWR | os.O_CLOEXEC)
        try:
            n = fcntl.ioctl(fd, _LOOP_CTL_GET_FREE)
        finally:
            os.close(fd)
        node = f"/dev/loop{n}"
        if not os.path.exists(node):
            node = os.path.join(workdir, f"loop{n}")
            if not os.path.exists(node):
                os.mknod(node, 0o600 | stat.S_IFBLK, os.makedev(7, n))
    except OSError as error:
        raise Skip(f"no loop device to be had here: {error}") from None
    return node


def _attach_loop(workdir, image):
    """A free loop device's node with `image` attached. Tests running beside each other may be
    handed the same free device; the one that attaches second is refused with EBUSY and asks for
    another."""
    for _ in range(64):
        node = _free_loop_device(workdir)
        loop, file = os.open(node, os.O_RDWR | os.O_CLOEXEC), os.open(image, os.O_RDWR | os.O_CLOEXEC)
        try:
            fcntl.ioctl(loop, _LOOP_SET_FD, file)
            return node
        except OSError as error:
            if error.errno != errno.EBUSY:
                raise
        finally:
            os.close(file)
            os.close(loop)
    raise AssertionError("every free loop device was taken by another process first")


@contextlib.contextmanager
def _disk_image(workdir, kind):
    """A `kind` file system on a loop image of the scenario's own, mounted where only it sees."""
    options, size = _DISK_IMAGES[kind]
    if os.geteuid() != 0:
        raise Skip("mounting a disk image takes root")
    if shutil.which(f"mkfs.{kind}") is None:
        raise Skip(f"mkfs.{kind} is not installed")
    image, path = os.path.join(workdir, f"{kind}.img"), os.path.join(workdir, kind)
    os.makedirs(path)
    namespaces.own_mounts(path)
    with open(image, "wb") as f:
        f.truncate(size)
    subprocess.run([f"mkfs.{kind}", *options, image], check=True, capture_output=True)
    loop = _attach_loop(workdir, image)
    try:
        subprocess.run(["mount", loop, path], check=True, capture_output=True)
        try:
            yield path
        finally:
            namespaces.unmount(path)
    finally:
        subprocess.run(["losetup", "-d", loop], capture_output=True)  # once no longer busy


def full_disk_that_frees_up(kind):
    def run_scenario(ctx):
        # With 200 KiB answers the disk is filled before the third is recorded and freed before
        # the sixth: a box at each press while full, the file holding whole answers only; then
        # the answers that waited go in, once and in order, and the test ends well. The failed
        # writes move the file's time on ext4 and btrfs, which is the program's own doing.
        # Each line fills 50 blocks of 4 KiB whole, so a full disk has no room left in the file's
        # last block either, and a write takes nothing.
        answers = [_long_answer(f"A{k}", 50 * 4096 - len(f"A{k}") - 3) for k in range(1, 9)]
        base = make(*[[f"Q{k}", answers[k - 1], f"b{k}", f"c{k}"] for k in range(1, 9)])
        with _disk_image(ctx.workdir, kind) as fs, ctx.x() as x:
            run = x.program(base, cwd=fs)
            win = x.window(run.start())
            win.press()
            win.wait_shown("Q1", "A1 b1 c1")
            fillers = []
            for k in range(1, 9):
                # Full, and kept so: a cut-back gives room back, which ext4 and btrfs hand out
                # again only once the transaction is committed; so the disk is filled again after
                # a sync, and the next write takes nothing.
                for part in ("", "-after-the-commit") if 3 <= k < 6 else ():
                    fillers.append(os.path.join(fs, f"filler-{k}{part}"))
                    _fill(fillers[-1])
                    os.sync()
                if k == 6:
                    for filler in fillers:
                        with contextlib.suppress(FileNotFoundError):  # none had room
                            os.remove(filler)
                    os.sync()
                win.press()
                if 3 <= k < 6:
                    win.expect_box(DISK_FULL_BOX)
                    expect(run.results(), b"".join(a + CRLF for a in answers[:2]),
                           f"results.txt while full, block {k}")
                if k == 8:
                    break  # the press that ends the test
                win.wait_shown(f"Q{k + 1}", f"A{k + 1} b{k + 1} c{k + 1}")
                if not 3 <= k < 6:
                    win.wait_results(b"".join(a + CRLF for a in answers[:k]))
            expect(run.wait(), 0, "exit code")
            expect(run.stderr(), "", "stderr")
            expect(run.results(), b"".join(a + CRLF for a in answers), "results.txt")
    return run_scenario


for _kind in _DISK_IMAGES:
    scenario(f"results-on-a-full-{_kind}-disk-that-frees-up")(full_disk_that_frees_up(_kind))


class _PipeReader:
    """The reading end of a FIFO, read only when the scenario says so."""

    def __init__(self, path, pipe_bytes):
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        fcntl.fcntl(self.fd, fcntl.F_SETPIPE_SZ, pipe_bytes)
        self.got = b""

    def drain(self):
        with contextlib.suppress(BlockingIOError):
            while chunk := os.read(self.fd, 1 << 16):
                self.got += chunk
        return self.got

    def close(self):
        os.close(self.fd)


@scenario("results-fifo-whose-reader-stops")
def fifo_reader_stops(ctx):
    # A pipe of 64 KiB takes part of the 100 KB answer; the rest would block, so the press reports
    # it and the window goes on. Once the reader reads again, the rest follows, and a signal still
    # ends the program.
    pipe_bytes = 1 << 16
    first = _long_answer("A1", 100000)
    base = make(["Q1", first, "b1", "c1"], ["Q2", "a2", "b2", "c2"])
    with ctx.x() as x:
        run = x.program(base)
        os.mkfifo(run.path("results.txt"))
        reader = _PipeReader(run.path("results.txt"), pipe_bytes)
        try:
            win = x.window(run.start())
            win.press()
            win.wait_shown("Q1", "A1 b1 c1")
            win.press()
            win.expect_box(_io_error_box(errno.EAGAIN))
            win.wait_shown("Q2", "a2 b2 c2")
            expect(reader.drain(), first[:pipe_bytes], "what the pipe took")
            win.answer("3")
            win.press()
            wait_for(lambda: reader.drain() == first + CRLF + b"c2" + CRLF, 60,
                     "the rest of the first answer, then the second")
            run.send(signal.SIGTERM)
            expect(run.wait(), 0, "exit code after SIGTERM")
        finally:
            reader.close()


def _foreign_link(run):
    """A link to a file of the user's outside the folder, planted by another user in a folder that
    everyone may write (not sticky, so the kernel's own guard does not apply)."""
    os.chmod(run.cwd, 0o777)
    notes = os.path.join(run.workdir, "notes")
    with open(notes, "wb") as f:
        f.write(b"my notes\n")
    os.symlink(notes, run.path("results.txt"))
    namespaces.give(run.path("results.txt"), 65534)

    def untouched():
        expect(os.readlink(run.path("results.txt")), notes, "the link")
        with open(notes, "rb") as f:
            expect(f.read(), b"my notes\n", "the link's target")
    return untouched


def _no_write_bit(run):
    run.write("results.txt", b"earlier answers\r\n")
    os.chmod(run.path("results.txt"), 0o444)
    return lambda: expect(run.results(), b"earlier answers\r\n", "results.txt")


def _unix_socket(run):
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    # Through the folder's descriptor: a deep TMPDIR makes the whole path too long for an address.
    folder = os.open(run.cwd, os.O_PATH)
    try:
        server.bind(f"/proc/self/fd/{folder}/results.txt")
    finally:
        os.close(folder)

    def still_a_socket():
        server.close()
        expect(os.path.exists(run.path("results.txt")), True, "the socket's name")
    return still_a_socket


# (name, makes results.txt and returns the check that it is as it was, the start-up message)
REFUSED_RESULT_FILES = [
    ("another-users-symlink", _foreign_link, "File access denied."),
    ("without-a-write-bit", _no_write_bit, "File access denied."),  # as root too
    ("unix-socket", _unix_socket, "I/O error 105."),
]


def refused_result_file(make_file, message):
    def run_scenario(ctx):
        with ctx.x() as x:
            run = x.program(SAMPLE)
            unchanged = make_file(run)
            expect_refused_start(x.screen, run.start(), message)
            unchanged()
    return run_scenario


for _name, _make, _message in REFUSED_RESULT_FILES:
    scenario(f"results-{_name}-is-refused")(refused_result_file(_make, _message))


@scenario("results-own-symlink-is-followed")
def own_symlink(ctx):
    with ctx.x() as x:
        run = x.program(SAMPLE)
        os.chmod(run.cwd, 0o777)
        target = os.path.join(run.workdir, "answers")
        os.symlink(target, run.path("results.txt"))
        open(target, "wb").close()
        run.start()
        win = x.window(run)
        win.begin(SAMPLE)
        expected = win.answer_blocks(SAMPLE, [2, 3])
        run.send(signal.SIGTERM)
        expect(run.wait(), 0, "exit code")
    with open(target, "rb") as f:
        expect(f.read(), expected, "the link's target")
    expect(os.path.islink(run.path("results.txt")), True, "results.txt is still the link")


def _memory(pid, field):
    """A figure of /proc/PID/status in bytes: VmSize (the address space now) or VmPeak (most)."""
    with open(f"/proc/{pid}/status") as f:
        kib = next(int(line.split()[1]) for line in f if line.startswith(f"{field}:"))
    return kib * 1024


@scenario("press-out-of-memory", timeout=300)
def out_of_memory(ctx):
    # Reading a 256 MiB answer needs the memory for it at once; with the address space held to a
    # little more than the program uses, that fails, and the box says so in words. Once memory is
    # there again the run goes on, and the answer is recorded whole: nothing read before the
    # failure was lost.
    if built_with_asan(ctx.exe):
        raise Skip("AddressSanitizer ends the program on a failed allocation instead of throwing")
    size = 256 << 20
    with ctx.x() as x:
        run = x.program()
        with open(run.path("base.in"), "wb") as f:
            f.write(make(["Q1", "a1", "b1", "c1", "Q2"]) + b"A" * size + b"\n" + make(["b2", "c2"]))
        win = x.window(run.start())
        win.press()
        win.wait_shown("Q1", "a1 b1 c1")
        _set_limit(run.pid, resource.RLIMIT_AS, _memory(run.pid, "VmSize") + (128 << 20))
        win.press()
        box_id, box = win.wait_box()
        _set_limit(run.pid, resource.RLIMIT_AS, resource.RLIM_INFINITY)
        expect(box.get("text"), "Out of memory.", "the error box's text")
        win.dismiss(box_id)
        win.wait_results(b"a1" + CRLF)
        win.press()  # reads the rest of block 2
        # The label shows the long answer's start, as far as it grows wide.
        run.wait_state(lambda s: win.main(s)["widgets"]["Label1"]["text"] == "Q2" and
                       win.main(s)["widgets"]["Label2"]["length"] > 1000 and
                       win.main(s)["widgets"]["Label2"]["text"].startswith("AAAA"),
                       "block 2's answers")
        win.press()  # records its first answer
        win.wait_shown("")
        run.send(signal.SIGTERM)
        expect(run.wait(), 0, "exit code")
        recorded = run.results()
        os.remove(run.path("results.txt"))
    expect(len(recorded), 4 + size + 2, "bytes in results.txt")
    expect(recorded == b"a1" + CRLF + b"A" * size + CRLF, True, "results.txt holds both answers")


@scenario("record-out-of-memory", timeout=300)
def record_out_of_memory(ctx):
    # Block 1's third answer is 300 MiB, the last bytes of the file; once it is on show, the
    # address space is held to the program's peak plus 150 MiB, and answer 3 is chosen. Recording
    # it must not take its memory a second time (for the CR LF it gets): the answer is recorded
    # whole at that press, the blocks past the end follow in step, and the run ends with exit 0.
    if built_with_asan(ctx.exe):
        raise Skip("AddressSanitizer ends the program on a failed allocation instead of throwing")
    size = 300 << 20
    third = b"c1\0" + b"." * size
    with ctx.x() as x:
        run = x.program()
        with open(run.path("base.in"), "wb") as f:
            f.write(make(["Q1", "a1", "b1"]) + third)
        win = x.window(run.start())
        win.press()
        win.wait_shown("Q1", "a1 b1 c1")
        _set_limit(run.pid, resource.RLIMIT_AS, _memory(run.pid, "VmPeak") + (150 << 20))
        win.answer("3")
        win.press()
        state = run.wait_state(
            lambda s: len(s["windows"]) > 1 or win.shown(s) == ("", "  "),
            "block 2, past the end, or a box")
        expect([w.get("text") for w in state["windows"] if w["title"] != TITLE], [],
               "boxes at the press that records the long answer")
        wait_for(lambda: os.path.getsize(run.path("results.txt")) == len(third) + 2, 60,
                 "the long answer in results.txt")
        for k in range(2, 9):  # the empty answer 3 of each block past the end; the last press ends
            win.press()
            wait_for(lambda: os.path.getsize(run.path("results.txt")) == len(third) + 2 * k, 60,
                     f"block {k}'s answer in results.txt")
        expect(run.wait(), 0, "exit code")
        expect(run.stderr(), "", "stderr")
        recorded = run.results()
        os.remove(run.path("results.txt"))
        os.remove(run.path("base.in"))
    expect(len(recorded), len(third) + 2 * 8, "bytes in results.txt")
    expect(recorded == third + CRLF * 8, True, "results.txt: the long answer, then seven empty")


@scenario("code-page-from-lc-ctype")
def code_page_from_lc_ctype(ctx):
    # LC_CTYPE names the character set; LC_MESSAGES (Polish here, code page 1250) has no say.
    base = make(["Вопрос".encode("cp1251"), "да".encode("cp1251"), b"b", b"c"])
    with ctx.x() as x:
        run = x.program(base)
        run.env.update(LANG="C.UTF-8", LC_CTYPE="ru_RU.UTF-8", LC_MESSAGES="pl_PL.UTF-8")
        win = x.window(run.start())
        win.press()
        win.wait_shown("Вопрос", "да b c")
        win.press()
        win.wait_results("да".encode("cp1251") + CRLF)
        run.send(signal.SIGTERM)
        expect(run.wait(), 0, "exit code")


@scenario("answer-of-32768-characters-pasted")
def long_answer_number(ctx):
    # Qt's line edit keeps at most 32767 characters unless told otherwise; cut there, these zeros
    # and the final 2 would be read as 0 and record nothing. xclip holds the clipboard.
    number = "0" * 32767 + "2"
    with ctx.x() as x:
        run, win = x.open(SAMPLE)
        win.begin(SAMPLE)
        win.answer("")
        with open(os.path.join(ctx.workdir, "xclip.log"), "wb") as log:
            clipboard = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-in"],
                                         stdin=subprocess.PIPE, stdout=log, stderr=log,
                                         env=dict(os.environ, **x.server.env()),
                                         preexec_fn=die_with_parent)
        try:
            clipboard.stdin.write(number.encode())
            clipboard.stdin.close()  # xclip owns the clipboard once it has read all
            wait_for(lambda: x.screen.run("xclip", "-selection", "clipboard", "-out",
                                          check=False) == number, 60, "xclip to hold the number")
            win.keys("ctrl+v")
            run.wait_state(lambda s: win.main(s)["widgets"]["otvet"]["length"] == len(number),
                           "the whole number in the answer box")
        finally:
            clipboard.kill()
            clipboard.wait()
        win.press()
        win.wait_block(SAMPLE, 2)
        win.wait_results(answer_line(SAMPLE, 1, 2))
        run.send(signal.SIGTERM)
        expect(run.wait(), 0, "exit code")


def _emptied(path):
    with open(path, "r+b") as f:  # `: > results.txt`
        f.truncate(0)


def _written_over(path):
    with open(path, "wb") as f:  # `cp other results.txt`, which writes into the same file
        f.write(b"other\r\n")


# What another program does to results.txt in place, and what the file holds after it.
IN_PLACE_CHANGES = [("emptied", _emptied, b""), ("written over", _written_over, b"other\r\n")]


@scenario("results-changed-in-place-while-the-test-runs")
def changed_in_place(ctx):
    # The name still leads to the file, but the file no longer holds what the program wrote: no
    # answer goes into it (none at the old offset, after NUL bytes), each press says so, and the
    # answers wait, to be named by their text at the end, with the one the file lost.
    with ctx.x() as x:
        for what, change, left in IN_PLACE_CHANGES:
            run = x.program(SAMPLE, name=what.replace(" ", "-"))
            win = x.window(run.start())
            win.begin(SAMPLE)
            win.answer_blocks(SAMPLE, [1])
            change(run.path("results.txt"))
            for k in (2, 3):
                win.answer("3")
                win.press()
                win.expect_box(NAME_GONE_BOX)
                win.wait_block(SAMPLE, k + 1)
                expect(run.results(), left, f"{what}: results.txt at block {k}")
            run.send(signal.SIGTERM)
            expect(run.wait(), 1, f"{what}: exit code")
            # The first answer went into the file, which no longer holds it: it is lost too.
            expect_in("The answers to questions 1, 2, 3 are not in results.txt.\n", run.stderr(),
                      f"{what}: stderr")
            for k in (2, 3):
                text = answer_line(SAMPLE, k, 3).rstrip(CRLF).decode()
                expect_in(f'Question {k}: "{text}"\n', run.stderr(), f"{what}: stderr")


@scenario("results-saved-over-during-a-write")
def saved_over_during_a_write(ctx):
    # The check before a write and the write are microseconds apart; here the second answer's sync
    # is held back five seconds (strace), and an editor saves over results.txt meanwhile. The check
    # after the sync finds it: the answer is cut off the file held, the press says so, and once the
    # file is back under its name the answer goes in, once, in its place.
    with ctx.x() as x:
        run = x.program(SAMPLE)
        results = run.path("results.txt")
        held_back = "inject=fdatasync:delay_enter=5000000:when=2"  # the second sync, by 5 s
        run.launcher = Strace(os.path.join(ctx.workdir, "strace.log"), trace="fdatasync",
                              options=["-P", results, "-e", held_back])
        win = x.window(run.start())
        win.begin(SAMPLE)
        expected = win.answer_blocks(SAMPLE, [1])
        win.answer("2")
        win.press()
        win.wait_results(expected + answer_line(SAMPLE, 2, 2))  # written, its sync held back
        os.rename(results, run.path("held"))
        run.write("results.txt", b"the editor's copy\n")
        win.expect_box(NAME_GONE_BOX)
        win.wait_block(SAMPLE, 3)
        with open(run.path("held"), "rb") as f:
            expect(f.read(), expected, "the file held, once the press is done")
        os.rename(run.path("held"), results)
        expected += answer_line(SAMPLE, 2, 2)
        expected = win.answer_blocks(SAMPLE, [3], first=3, before=expected)
        run.send(signal.SIGTERM)
        expect(run.wait(), 0, "exit code")
    expect(run.results(), expected, "results.txt")


class _Umask(Launcher):
    """Starts the program with `mask` as its umask, as a login or a service sets it."""

    def __init__(self, mask):
        self.mask = mask

    def command(self, argv, env, program_env):
        return (["sh", "-c", f'umask {self.mask:03o} && exec "$@"', "sh", *argv],
                {**env, **program_env})


# (umask, the mode of a new results.txt): read and write for all, less what the umask takes away.
UMASK_MODES = [(0o022, 0o644), (0o002, 0o664), (0o000, 0o666), (0o077, 0o600)]


@scenario("results-new-file-mode-under-each-umask")
def new_file_mode(ctx):
    # A group that shares a folder (umask 002) shares the results too.
    with ctx.x() as x:
        for mask, mode in UMASK_MODES:
            run = x.program(SAMPLE, launcher=_Umask(mask), name=f"umask-{mask:03o}")
            win = x.window(run.start())
            win.begin(SAMPLE)
            win.answer_blocks(SAMPLE, [1])
            run.send(signal.SIGTERM)
            expect(run.wait(), 0, f"umask {mask:03o}: exit code")
            got = os.stat(run.path("results.txt")).st_mode & 0o7777
            expect(oct(got), oct(mode), f"umask {mask:03o}: the mode of results.txt")


def _result_file_descriptors(run):
    """The flags (fdinfo's, octal) of every descriptor of the running program that leads to its
    results.txt."""
    fds = f"/proc/{run.pid}/fd"
    target = os.path.realpath(run.path("results.txt"))
    flags = []
    for fd in os.listdir(fds):
        with contextlib.suppress(OSError):
            if os.readlink(os.path.join(fds, fd)) == target:
                with open(f"/proc/{run.pid}/fdinfo/{fd}") as f:
                    flags.append(int(re.search(r"^flags:\s+(\d+)$", f.read(), re.M).group(1), 8))
    return flags


@scenario("results-descriptors-closed-on-exec")
def descriptors_closed_on_exec(ctx):
    # No program the test's process might start (a helper of Qt's, a platform plugin's) inherits
    # the candidate's results: a new results.txt and an existing one alike.
    with ctx.x() as x:
        for existing in (False, True):
            what = "existing file" if existing else "new file"
            run = x.program(SAMPLE, name=what.replace(" ", "-"))
            if existing:
                run.write("results.txt", b"the last candidate's answers\r\n")
            win = x.window(run.start())
            win.begin(SAMPLE)
            win.answer_blocks(SAMPLE, [1])
            flags = _result_file_descriptors(run)
            expect(len(flags), 1, f"{what}: descriptors of results.txt")
            expect(bool(flags[0] & os.O_CLOEXEC), True, f"{what}: close-on-exec")
            run.send(signal.SIGTERM)
            expect(run.wait(), 0, f"{what}: exit code")
