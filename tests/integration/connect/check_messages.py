#!/usr/bin/env python3
"""Checks messages against the JSON schemas the Codex CLI generates.

  check_messages.py SCHEMA_DIR MESSAGES

MESSAGES holds one line per message: the schema file's name (relative to SCHEMA_DIR), a tab, the
message as JSON. Prints each message that does not validate and exits 1 when any did not.
"""

import json
import sys

import jsonschema


def main():
    schema_dir, messages = sys.argv[1], sys.argv[2]
    failed = 0
    checked = 0
    with open(messages, encoding="utf-8") as lines:
        for line in lines:
            name, text = line.rstrip("\n").split("\t", 1)
            with open(f"{schema_dir}/{name}", encoding="utf-8") as schema_file:
                schema = json.load(schema_file)
            errors = list(jsonschema.Draft7Validator(schema).iter_errors(json.loads(text)))
            checked += 1
            if errors:
                failed += 1
                print(f"{name}: {text}")
                for error in errors[:3]:
                    print(f"  {error.message[:400]}")
    print(f"{checked} messages checked, {failed} invalid")
    return 1 if failed or not checked else 0


if __name__ == "__main__":
    sys.exit(main())
