#!/usr/bin/python3
"""Peer of the XLSX read benchmark: openpyxl in read-only mode, every row of the first sheet as values.

Prints the processor seconds the read took (interpreter start and import excluded), which a busy
machine disturbs less than elapsed time."""
import sys
import time

import openpyxl

start = time.process_time()
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
ws = wb.worksheets[0]
rows = [[c for c in row] for row in ws.iter_rows(values_only=True)]
wb.close()
print(f"{time.process_time() - start:.6f}")
