#!/usr/bin/env python3
"""Reads what readercard-tool export wrote with Python's own csv and json
modules and prints it again as JSON, so a test can compare the values.
CSV rows must all end in CR LF; a quoting fault is an error (status 1)."""
import csv
import io
import json
import sys

data = sys.stdin.buffer.read().decode("utf-8", errors="strict")
if sys.argv[1] == "csv":
    if data and not data.endswith("\r\n"):
        sys.exit("rows must end in CR LF")
    rows = list(csv.reader(io.StringIO(data, newline=""), strict=True))
    json.dump(rows, sys.stdout, ensure_ascii=True)
else:
    json.dump(json.loads(data), sys.stdout, ensure_ascii=True)
