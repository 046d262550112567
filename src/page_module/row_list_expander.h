// The script that turns a packed list of rows (shell/row_list_packing.h) back into the rows, run by the page
// module in the page's own context on the value it parsed from the packed text: a new list, or the list
// `into` with the rows added after its own (a call's answer handed over in parts). It is this program's own
// constant code; the answer itself is only ever parsed as JSON. Object literals give every field the keys in
// the order the JSON writer writes them, so the rows are the values the unpacked text would have parsed to.
#pragma once

namespace qv::page {

inline constexpr const char* kRowListExpander = R"JS((function (packed, into) {
  'use strict';
  const fields = packed.fields;
  const flat = packed.rows;
  function list(cells) {
    if (cells === null) return null;
    const out = [];
    for (let i = 0; i < cells.length; i += 2) {
      const f = fields[cells[i]];
      const value = cells[i + 1];
      out.push(value === null
        ? { column_number: f[0], name: f[1], type: f[2], required: f[3], nullable: f[4] }
        : { column_number: f[0], name: f[1], type: f[2], required: f[3], nullable: f[4], field_value: value });
    }
    return out;
  }
  const rows = into === null ? [] : into;
  for (let i = 0; i < flat.length; i += 4) {
    rows.push({ row_id: flat[i], inputs: list(flat[i + 1]), outputs: list(flat[i + 2]), columns: list(flat[i + 3]) });
  }
  return rows;
}))JS";

}  // namespace qv::page
