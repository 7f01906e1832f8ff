#!/usr/bin/env python3
"""Checks kt48pack --json documents against kt48pack-output.schema.json.

Usage: json_documents.py SCHEMA STATUS=DOCUMENT...

Each DOCUMENT must be exactly one JSON document (a standard output as a whole), valid under
SCHEMA, whose exit_status is STATUS, the exit status of the run that printed it.
"""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    faults = []
    for arg in sys.argv[2:]:
        status, path = arg.split("=", 1)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        try:
            document = json.loads(text)
        except json.JSONDecodeError as e:
            faults.append(f"{path}: not one JSON document: {e}")
            continue
        for error in validator.iter_errors(document):
            where = "/".join(str(p) for p in error.absolute_path)
            faults.append(f"{path}: at '{where}': {error.message}"[:600])
            for sub in (error.context or [])[:6]:
                faults.append(f"    {'/'.join(str(p) for p in sub.absolute_path)}: {sub.message}"[:300])
        if isinstance(document, dict) and document.get("exit_status") != int(status):
            faults.append(f"{path}: exit_status {document.get('exit_status')}, the run gave {status}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
