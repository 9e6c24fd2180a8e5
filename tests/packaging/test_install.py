"""`cmake --install` of the build tree into a fresh prefix puts every file in its standard place."""

import os
import shutil
import tempfile
import unittest

from installed_tree import InstalledTreeChecks, run


class InstallTree(InstalledTreeChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="mctest-install-")
        # Not under /usr: the rules must follow the prefix, never a fixed path.
        cls.prefix = os.path.join(cls.scratch, "opt", "mctest")
        result = run(["cmake", "--install", os.environ["MCTEST_BUILD_DIR"], "--prefix", cls.prefix])
        if result.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + result.stdout + result.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
