#!/usr/bin/python3
"""Fails, naming them, when any test of a build has no TIMEOUT of its own: check_timeouts.py CTEST
BUILD_DIR. A test that hangs must fail in its own time, not stall the whole run until CI's limit."""

import json
import os
import shutil
import subprocess
import sys
import tempfile


def timeout_of(test):
    for prop in test.get("properties", []):
        if prop["name"] == "TIMEOUT":
            return float(prop["value"])
    return None


def listing(ctest, build_dir):
    """The build's tests as `ctest --show-only=json-v1` gives them. It runs on a copy of the test
    lists, since any ctest run rewrites the build's LastTest.log, which the ctest running this
    test is still writing."""
    with tempfile.TemporaryDirectory() as copy:
        for parent, _, files in os.walk(build_dir):
            if "CTestTestfile.cmake" in files:
                into = os.path.join(copy, os.path.relpath(parent, build_dir))
                os.makedirs(into, exist_ok=True)
                shutil.copy(os.path.join(parent, "CTestTestfile.cmake"), into)
        return subprocess.run([ctest, "--test-dir", copy, "--show-only=json-v1"], check=True,
                              capture_output=True, text=True, timeout=60).stdout


def main():
    ctest, build_dir = sys.argv[1:]
    tests = json.loads(listing(ctest, build_dir))["tests"]
    if not tests:
        print(f"no tests listed in {build_dir}")
        return 1
    # CTest reads a TIMEOUT of 0 as no limit at all.
    missing = [t["name"] for t in tests if not (timeout_of(t) or 0) > 0]
    for name in missing:
        print(f"no TIMEOUT: {name}")
    if missing:
        return 1
    print("every test has a TIMEOUT")
    return 0


if __name__ == "__main__":
    sys.exit(main())
