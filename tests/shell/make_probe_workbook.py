#!/usr/bin/python3
# Writes the workbook the bridge probe reads through ReadCustomExcelFile (20 text columns Field_0..Field_19
# on the sheet "Upload Template") and prints the number of data rows and the SHA-256 of the JSON text the
# page must end up with: the rows as the back end answers them, written the way JSON.stringify writes them.
#   make_probe_workbook.py OUT.xlsx ROWS
import hashlib
import json
import sys

import xlsxwriter

COLUMNS = 20


def cell(r, c):
    # Quotes, a backslash, markup, a non-ASCII letter and U+2028 all travel inside every answer.
    return f'PART-{r}-{c} \u00e9 " \\ <&> \u2028 {"x" * (r % 7)}'


def main():
    path, rows = sys.argv[1], int(sys.argv[2])
    workbook = xlsxwriter.Workbook(path, {'constant_memory': True, 'strings_to_numbers': False})
    sheet = workbook.add_worksheet('Upload Template')
    for c in range(COLUMNS):
        sheet.write_string(0, c, f'Field_{c}')
    answer = []
    for r in range(1, rows + 1):
        inputs = []
        for c in range(COLUMNS):
            value = cell(r, c)
            sheet.write_string(r, c, value)
            inputs.append({'column_number': 0, 'name': f'Field_{c}', 'type': 'string', 'required': False,
                           'nullable': False, 'field_value': value})
        answer.append({'row_id': r, 'inputs': inputs, 'outputs': None, 'columns': None})
    workbook.close()
    text = json.dumps(answer, ensure_ascii=False, separators=(',', ':'))
    print(rows, hashlib.sha256(text.encode('utf-8')).hexdigest(), len(text.encode('utf-8')))


main()
