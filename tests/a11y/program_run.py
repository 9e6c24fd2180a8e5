"""The built program (MCTEST_PROGRAM) for one test, on the X display of the test's session."""

import os
import subprocess
import tempfile

PROGRAM = os.environ["MCTEST_PROGRAM"]
EXIT_TIMEOUT = 30


class ProgramRun:
    """Starts the program in a temporary directory of its own holding `base` (bytes) as base.in,
    with `env` on top of this process's environment (LC_ALL left out, so LANG and LC_CTYPE
    count); the program ends, and the directory goes, with `test`."""

    def __init__(self, test, base, **env):
        self._test = test
        work = tempfile.TemporaryDirectory(prefix="mctest-a11y-run-")
        test.addCleanup(work.cleanup)
        self.work = work.name
        with open(os.path.join(self.work, "base.in"), "wb") as file:
            file.write(base)
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", **env)
        env.pop("LC_ALL", None)
        self._stderr = open(os.path.join(self.work, "stderr.txt"), "w+")
        test.addCleanup(self._stderr.close)
        self.process = subprocess.Popen([PROGRAM], cwd=self.work, env=env,
                                        stdin=subprocess.DEVNULL, stdout=self._stderr,
                                        stderr=self._stderr)
        test.addCleanup(self.stop)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def output(self):
        """What the program wrote to its standard output and error so far."""
        self._stderr.seek(0)
        return self._stderr.read()

    def results_after_exit(self):
        """Fails the test unless the program ends soon with exit code 0; the bytes of
        results.txt."""
        try:
            code = self.process.wait(timeout=EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            self._test.fail("the ninth press did not end the program")
        self._test.assertEqual(code, 0, self.output())
        with open(os.path.join(self.work, "results.txt"), "rb") as results:
            return results.read()
