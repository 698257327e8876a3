#!/usr/bin/env python3
"""Checks that a manual page describes every option that a command's --help
lists. Exit status 0 when it does, 1 naming the missing ones, 77 (skipped)
when the command is not there to ask.

    check_man_page.py [--requires PATH] PAGE -- COMMAND [ARG...]

COMMAND with its arguments prints the help (for instance `pranvik --help`);
with --requires, the check is skipped while PATH (the command's source, say)
does not exist."""

import os
import re
import subprocess
import sys

SKIP = 77


def options_of_help(text):
    """The options a --help text lists: every -x and --long-name at the start
    of one of its lines (after the indentation), or after a comma there."""
    options = set()
    for line in text.splitlines():
        match = re.match(r"\s+(-[^\s,]+(?:,\s*-[^\s,]+)*)", line)
        if match:
            for option in re.split(r",\s*", match.group(1)):
                options.add(re.sub(r"[=<\[].*", "", option))
    return options


def text_of_page(roff):
    """The page's words without roff's escapes: \\- is a hyphen, fonts go."""
    text = roff.replace("\\-", "-").replace("\\&", "")
    return re.sub(r"\\f[BIRP]|\\f\(..", "", text)


def main():
    arguments = sys.argv[1:]
    required = None
    if arguments[:1] == ["--requires"] and len(arguments) > 1:
        required, arguments = arguments[1], arguments[2:]
    if len(arguments) < 3 or arguments[1] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    page, command = arguments[0], arguments[2:]
    if required and not os.path.exists(required):
        print(f"skipped: {required} does not exist yet")
        return SKIP
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=60)
    except FileNotFoundError:
        print(f"skipped: {command[0]} is not there", file=sys.stderr)
        return SKIP
    except subprocess.TimeoutExpired:
        print(f"{' '.join(command)} printed no help within 60 s", file=sys.stderr)
        return 1
    if result.returncode != 0:
        print(f"{' '.join(command)} failed ({result.returncode}): {result.stderr.strip()}", file=sys.stderr)
        return 1
    options = options_of_help(result.stdout)
    if "--help" not in options:
        print(f"no options found in the help of {' '.join(command)}:\n{result.stdout}", file=sys.stderr)
        return 1
    with open(page, encoding="utf-8") as file:
        words = set(re.findall(r"-{1,2}[A-Za-z][A-Za-z0-9-]*", text_of_page(file.read())))
    missing = sorted(options - words)
    if missing:
        print(f"{page} does not describe {', '.join(missing)}", file=sys.stderr)
        return 1
    print(f"{page} describes all {len(options)} options: {' '.join(sorted(options))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
