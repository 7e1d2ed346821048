#!/usr/bin/env python3
"""Holds a firmware probe transcript against the reference, line by line.

The reference (tests/probe/reference.txt) has one line per observation, without the
"PROBE: " prefix the probe prints:

    <line>                            every firmware prints it
    @<difference> <who>: <line>       only the firmwares named in <who> (comma-separated) do

The firmwares are "host" (the host firmware as it is), "uboot" (U-Boot itself) and
"uboot-like" (the host firmware with every U-Boot switch on). <difference> (comma-separated
when a line shows several) names a section "### <difference>: ..." of the known-differences
page, which must list every difference the reference marks, and no other.

usage: compare_transcript.py --firmware WHO [--differences PAGE] REFERENCE TRANSCRIPT
Exit status 0 when the transcript is the reference's lines for WHO, in order.
"""
import argparse
import difflib
import re
import sys

FIRMWARES = ("host", "uboot", "uboot-like")
MARK = re.compile(r"^@([a-z0-9,-]+) ([a-z,-]+): (.*)$")
SECTION = re.compile(r"^### ([a-z0-9-]+):")
PREFIX = "PROBE: "


def expected_lines(reference, firmware):
    """The reference's lines for one firmware, and every difference it marks."""
    lines, marks = [], set()
    with open(reference, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            mark = MARK.match(line)
            if mark is None:
                if line.startswith("@"):
                    sys.exit(f"{reference}:{number}: a marked line must read '@<difference> <who>: <line>'")
                lines.append(line)
                continue
            difference, who, text = mark.groups()
            names = who.split(",")
            unknown = [name for name in names if name not in FIRMWARES]
            if unknown:
                sys.exit(f"{reference}:{number}: unknown firmware {', '.join(unknown)}")
            marks.update(difference.split(","))
            if firmware in names:
                lines.append(text)
    return lines, marks


def documented_differences(page):
    with open(page, encoding="utf-8") as f:
        return {m.group(1) for m in map(SECTION.match, f) if m}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--firmware", required=True, choices=FIRMWARES)
    parser.add_argument("--differences", help="the known-differences page to check the marks against")
    parser.add_argument("reference")
    parser.add_argument("transcript")
    args = parser.parse_args()

    expected, marks = expected_lines(args.reference, args.firmware)
    with open(args.transcript, encoding="utf-8", errors="replace") as f:
        actual = [line.rstrip("\n")[len(PREFIX):] for line in f if line.startswith(PREFIX)]

    failed = False
    if args.differences:
        documented = documented_differences(args.differences)
        for name in sorted(marks - documented):
            print(f"difference '{name}' is marked in the reference but has no section in {args.differences}")
            failed = True
        for name in sorted(documented - marks):
            print(f"difference '{name}' has a section in {args.differences} but no line of the reference")
            failed = True
    if actual != expected:
        print(f"the {args.firmware} transcript differs from the reference ('-' reference, '+' transcript):")
        sys.stdout.writelines(
            line + "\n" for line in difflib.unified_diff(expected, actual, "reference", "transcript", lineterm="", n=1)
        )
        failed = True
    if not failed:
        print(f"{len(actual)} lines match the {args.firmware} side of the reference")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
