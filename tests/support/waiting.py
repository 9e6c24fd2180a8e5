"""Polling with a deadline: how the end-to-end scenarios and the X server helper wait."""

import time


def wait_for(condition, timeout, what, interval=0.02, check_only=False):
    """Calls condition until it returns something true and returns that; after timeout seconds
    fails, or with check_only returns None."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            if check_only:
                return None
            raise TimeoutError(f"gave up after {timeout} s waiting for {what}")
        time.sleep(interval)
