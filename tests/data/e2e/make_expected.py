#!/usr/bin/env python3
"""Writes the bulletins the end-to-end test expects ranker to produce.

Run by hand after changing users.txt or RANKER.CFG, and commit what it
writes:

    python3 tests/data/e2e/make_expected.py [OUTPUT_DIR]

OUTPUT_DIR is this file's directory unless given. The test
e2e_expected_files (tests/e2e/expected_files_test.sh) runs it into a
temporary directory and compares the result with the committed files, so
that they cannot drift from the generator.

It shares no code with ranker: the ranking and the bulletin layout are done
again here, in the plainest way, from the rules of the system (eligibility,
the composite score, the 55-pair exchange pass, the frame, the headings and
the value gaps of each category). Output:

    OUTPUT_DIR/expected/        the eighteen bulletins of a run over users.txt
    OUTPUT_DIR/expected-empty/  the eighteen bulletins of a run in which
                                nobody is ranked
"""

import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent

ESC = b"\x1b"
FRAME_COLOUR = ESC + b"[0;37m"
BOARD_COLOUR = ESC + b"[1;33m"
HEADING_COLOUR = ESC + b"[1;37m"
RANK_COLOUR = ESC + b"[0;37m"
NAME_COLOUR = ESC + b"[1;33m"
VALUE_COLOUR = ESC + b"[1;37m"
RESET = ESC + b"[0;37m"
MARGIN = b" " * 15
CRLF = b"\r\n"
HEADING1 = b"T O P  T E N  U S E R S"

MEASURES = ["uploadCount", "uploadK", "downloadCount", "downloadK",
            "postCount", "totalTime", "credits", "callCount", "topUserScore"]

# One row per category, in output order:
# (base name, measure, box width, heading 1 indent, trail,
#  heading 2 indent, text, trail, frame colour before the bottom line,
#  gap steps as (bound, blanks), final gap)
CATALOGUE = [
    ("ZTIME", "totalTime", 48, 13, 12, 19, b"TOTAL TIME", 19, False,
     [(1000, 3), (10000, 2), (100000, 1)], 0),
    ("ZUPF", "uploadCount", 48, 14, 11, 16, b"# OF FILES UPLOADED", 13, True,
     [(10, 5), (100, 4), (1000, 3), (10000, 2)], 1),
    ("ZUPK", "uploadK", 49, 13, 13, 11, b"AMOUNT(K) OF FILES UPLOADED", 11,
     False, [(100, 5), (1000, 4), (10000, 3), (100000, 2), (1000000, 1)], 0),
    ("ZDNF", "downloadCount", 48, 13, 12, 14, b"# OF FILES DOWNLOADED", 13,
     False, [(100, 4), (1000, 3), (10000, 2), (100000, 1)], 0),
    ("ZDNK", "downloadK", 49, 13, 13, 10, b"AMOUNT(K) OF FILES DOWNLOADED", 10,
     False, [(10000, 3), (100000, 2), (1000000, 1)], 0),
    ("ZPOSTS", "postCount", 48, 13, 12, 19, b"# OF POSTS", 19, False,
     [(10, 5), (100, 4), (1000, 3), (10000, 2), (100000, 1)], 0),
    ("ZCREDITS", "credits", 48, 13, 12, 18, b"# OF Credits", 18, False,
     [(10, 5), (100, 4), (1000, 3), (10000, 2), (100000, 1)], 0),
    ("ZCAllS", "callCount", 48, 13, 12, 18, b"Top Callers!!", 17, False,
     [(10, 5), (100, 4), (1000, 3), (10000, 2), (100000, 1)], 0),
    ("ZTUSER", "topUserScore", 48, 14, 11, 19, b"Top Users!!", 18, False,
     [(10, 6), (100, 4), (1000, 3)], 2),
]


def wrap32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def wrap16(value):
    value &= 0xFFFF
    return value - (1 << 16) if value & 0x8000 else value


def decode_name(text):
    """The listing's name: latin-1 text in which \\xHH stands for a byte."""
    raw = re.sub(r"\\x([0-9A-Fa-f]{2})",
                 lambda m: chr(int(m.group(1), 16)), text)
    return raw.encode("latin-1")[:40].ljust(40, b" ")


def read_listing(path):
    users = []
    for line in path.read_text(encoding="latin-1").splitlines():
        if not line or line.startswith("#"):
            continue
        fields = line.split("|")
        assert len(fields) == 10, line
        numbers = [wrap32(int(f)) for f in fields[2:]]
        user = dict(zip(["uploadCount", "uploadK", "downloadCount",
                         "downloadK", "postCount", "totalTime", "credits",
                         "callCount"], numbers))
        user["name"] = decode_name(fields[0])
        user["level"] = wrap16(int(fields[1]))
        users.append(user)
    return users


def read_config(path):
    """Board name and bounds of a plain three-line file in CR LF."""
    lines = path.read_bytes().split(CRLF)
    return lines[0][:20], wrap16(int(lines[1])), wrap16(int(lines[2]))


def eligible(user, upper, lower):
    level = user["level"]
    return lower < level < upper and 20 <= level <= 249


def top_user_score(u):
    time_term = 0
    if u["totalTime"] > 1 and u["callCount"] > 1:
        time_term = u["totalTime"] // u["callCount"]
    return wrap32(u["uploadCount"] + u["postCount"] + u["credits"]
                  + u["callCount"] + time_term - u["downloadCount"])


def rank(users, upper, lower):
    """The nine tables, slot 1 first, after offering every eligible user."""
    tables = {m: [[b"N", -1] for _ in range(11)] for m in MEASURES}
    for user in users:
        if not eligible(user, upper, lower):
            continue
        stats = dict(user, topUserScore=top_user_score(user))
        for measure in MEASURES:
            table = tables[measure]
            table[10] = [stats["name"], stats[measure]]
            if table[10][1] > table[9][1]:
                for i in range(10):
                    for j in range(i + 1, 11):
                        if table[i][1] < table[j][1]:
                            table[i], table[j] = table[j], table[i]
    return tables


def value_gap(steps, final, value):
    for bound, blanks in steps:
        if value < bound:
            return blanks
    return final


def board_field(name, width):
    half = (width - len(name)) // 2
    field = b" " * half + name + b" " * half
    return field + b" " * (width - len(field))


def bulletin(entry, table, board, colour):
    (_, _, width, h1_indent, h1_trail, h2_indent, h2_text, h2_trail,
     bottom_coloured, steps, final) = entry

    def c(sequence):
        return sequence if colour else b""

    lines = [
        MARGIN + c(FRAME_COLOUR) + b"\xda" + b"\xc4" * width + b"\xbf",
        MARGIN + b"\xb3" + c(BOARD_COLOUR) + board_field(board, width)
        + c(FRAME_COLOUR) + b"\xb3",
        MARGIN + b"\xb3" + b" " * h1_indent + c(HEADING_COLOUR) + HEADING1
        + b" " * h1_trail + c(FRAME_COLOUR) + b"\xb3",
        MARGIN + b"\xb3" + b" " * h2_indent + c(HEADING_COLOUR) + h2_text
        + b" " * h2_trail + c(FRAME_COLOUR) + b"\xb3",
        (c(FRAME_COLOUR) if bottom_coloured else b"") + MARGIN + b"\xc0"
        + b"\xc4" * width + b"\xd9",
    ]
    for k in range(1, 11):
        name, value = table[k - 1]
        rank_text = str(k).encode() + b"." + (b"  " if k < 10 else b" ")
        lines.append(c(RANK_COLOUR) + MARGIN + rank_text + c(NAME_COLOUR)
                     + name + b" " * value_gap(steps, final, value)
                     + c(VALUE_COLOUR) + str(value).encode())
    text = CRLF.join(lines) + CRLF
    return text + RESET if colour else text


def write_bulletins(directory, tables, board):
    directory.mkdir(parents=True, exist_ok=True)
    for entry in CATALOGUE:
        base, measure = entry[0], entry[1]
        table = tables[measure]
        (directory / (base + ".ANS")).write_bytes(
            bulletin(entry, table, board, True))
        (directory / (base + ".TXT")).write_bytes(
            bulletin(entry, table, board, False))


def main():
    if len(sys.argv) > 2:
        sys.exit("usage: make_expected.py [OUTPUT_DIR]")
    output = pathlib.Path(sys.argv[1]) if len(sys.argv) == 2 else HERE
    board, upper, lower = read_config(HERE / "RANKER.CFG")
    users = read_listing(HERE / "users.txt")
    write_bulletins(output / "expected", rank(users, upper, lower), board)

    nobody_board, nobody_upper, nobody_lower = read_config(
        HERE / "nobody_eligible.cfg")
    nobody = read_listing(HERE / "nobody_eligible.txt")
    if nobody_board != board or any(
            eligible(u, nobody_upper, nobody_lower) for u in nobody):
        sys.exit("nobody_eligible.* must keep the board name and rank nobody")
    write_bulletins(output / "expected-empty", rank([], upper, lower), board)


if __name__ == "__main__":
    main()
