"""Question files for the scenarios and what a run must record from them.

The model below is the line rules as a user of the program knows them: a line ends at LF, every CR
is dropped, byte 26 ends the data, and past the end every line is empty."""

BLOCKS = 8
CRLF = b"\r\n"


def lines(data, count=4 * BLOCKS):
    """The first `count` lines the program reads from a question file holding `data`."""
    end = data.find(b"\x1a")
    if end >= 0:
        data = data[:end]
    read = [line.replace(b"\r", b"") for line in data.split(b"\n")]
    return (read + [b""] * count)[:count]


def blocks(data):
    """The eight question blocks: (question, answer 1, answer 2, answer 3) each."""
    read = lines(data)
    return [tuple(read[4 * k:4 * k + 4]) for k in range(BLOCKS)]


def recorded(data, choices):
    """results.txt after a whole run in which the answer box held the number choices[k] while
    block k + 1 was on show: the chosen answer for 1, 2 or 3, nothing for any other number."""
    out = b""
    for block, choice in zip(blocks(data), choices):
        if choice in (1, 2, 3):
            out += block[choice] + CRLF
    return out


def answer_line(data, k, number):
    """The line results.txt gets when `number` is the answer to block k (from 1)."""
    return blocks(data)[k - 1][number] + CRLF


def make(*blocks_of_lines):
    """A question file from blocks given as lists of str or bytes lines, LF-ended."""
    out = b""
    for block in blocks_of_lines:
        for line in block:
            out += (line.encode() if isinstance(line, str) else line) + b"\n"
    return out


# Eight blocks whose answers all differ, in Russian and English, so a misplaced or repeated answer
# can never pass for the right one.
SAMPLE = make(*[[f"Вопрос {k}: {q}?", f"{a}-{k}", f"{b}-{k}", f"{c}-{k}"]
                for k, (q, a, b, c) in enumerate([
                    ("Столица России", "Москва", "Санкт-Петербург", "Казань"),
                    ("2 + 2", "3", "4", "5"),
                    ("Colour of the sky", "blue", "green", "red"),
                    ("Самая длинная река Европы", "Волга", "Дунай", "Днепр"),
                    ("H2O is", "water", "salt", "sand"),
                    ("Дней в високосном году", "365", "366", "364"),
                    ("Ближайшая к Солнцу планета", "Венера", "Марс", "Меркурий"),
                    ("Last question", "yes", "no", "maybe"),
                ], start=1)])


def question(data, k):
    """Block k's question (k from 1) as text, for a file of UTF-8 lines."""
    return blocks(data)[k - 1][0].decode()


def answers_shown(data, k):
    """Block k's answers as the window shows them: joined by single spaces."""
    return b" ".join(blocks(data)[k - 1][1:]).decode()


# The answers of the candidate before, in results.txt when a start must leave it as it was.
EARLIER_RESULTS = answer_line(SAMPLE, 1, 1) + answer_line(SAMPLE, 2, 2)
