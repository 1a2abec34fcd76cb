#!/usr/bin/python3
# Test-only second opinion on TOML text: parses each file named on the command line with
# Python's tomllib and prints a JSON array with one entry per file: its data, or null when
# tomllib refuses the text. Date and time values become {"$time": text}.
import datetime
import json
import sys
import tomllib


def plain(value):
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, list):
        return [plain(v) for v in value]
    if isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
        return {"$time": value.isoformat()}
    if isinstance(value, float) and (value != value or value in (float("inf"), float("-inf"))):
        return {"$float": repr(value)}
    return value


def read(path):
    try:
        with open(path, "rb") as f:
            return plain(tomllib.load(f))
    except tomllib.TOMLDecodeError:
        return None


json.dump([read(p) for p in sys.argv[1:]], sys.stdout, ensure_ascii=False, sort_keys=True)
