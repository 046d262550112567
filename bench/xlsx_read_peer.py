#!/usr/bin/python3
"""Peer of the XLSX read benchmark: openpyxl in read-only mode, every row of the first sheet as values.

Prints the seconds the read took (interpreter start and import excluded)."""
import sys
import time

import openpyxl

start = time.perf_counter()
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
ws = wb.worksheets[0]
rows = [[c for c in row] for row in ws.iter_rows(values_only=True)]
wb.close()
print(f"{time.perf_counter() - start:.6f}")
