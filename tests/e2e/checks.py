"""Assertions that say what was checked, what was found and what was wanted."""


def expect(actual, expected, what):
    if actual != expected:
        raise AssertionError(f"{what}: got {actual!r}, expected {expected!r}")


def expect_in(part, whole, what):
    if part not in whole:
        raise AssertionError(f"{what} lacks {part!r}: {whole!r}")
