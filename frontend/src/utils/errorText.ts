// What Plex says went wrong, in its own words on one line. Its refusals come as lists: of texts (["Part
// exists"]), of entries with a message and sometimes the field it concerns ({"field": "Part_No", "message":
// "already exists"}), or, from Plex Connect, of field outcomes ({"customFieldData": {"Colour": …}, "errors":
// [...]}) and envelope entries whose metadata holds those outcomes. Indented JSON of them is unreadable in a
// table cell; the workbook keeps the value as it came.
import { cellText } from './cellText';

/** The result columns that hold Plex's refusals: a data source's "errors", Plex Connect's field outcomes. */
export const ERROR_COLUMNS: ReadonlySet<string> = new Set(['errors', 'customfieldsCode']);

const MESSAGE_KEYS = ['message', 'msg', 'error', 'description', 'detail', 'text'];
const FIELD_KEYS = ['field', 'fieldname', 'column', 'parameter', 'property'];
const SEPARATOR = '; ';

type Entry = Record<string, unknown>;

/** A member by any of `names`, whatever its letter case (Plex Connect's answers are read that way too). */
function member(entry: Entry, names: readonly string[]): unknown {
  for (const key of Object.keys(entry)) if (names.includes(key.toLowerCase())) return entry[key];
  return undefined;
}

const isEntry = (value: unknown): value is Entry => value !== null && typeof value === 'object' && !Array.isArray(value);

/** A field's name: given outright, or as the one key of a Plex Connect field outcome's "customFieldData". */
function fieldOf(entry: Entry): string {
  const named = member(entry, FIELD_KEYS);
  if (typeof named === 'string') return named;
  const data = member(entry, ['customfielddata']);
  return isEntry(data) ? Object.keys(data).join(', ') : '';
}

/** What an envelope entry's metadata adds: the field outcomes it lists and its explanation. */
function detailOf(entry: Entry): string {
  const metadata = member(entry, ['metadata']);
  if (!isEntry(metadata)) return '';
  const said = [errorText(member(metadata, ['customfields'])), errorText(member(metadata, ['explanation']))];
  return said.filter((text) => text !== '').join(SEPARATOR);
}

function entryText(entry: Entry): string {
  if (member(entry, ['success']) === true) return '';
  const message = member(entry, MESSAGE_KEYS);
  const said = typeof message === 'string' ? message : errorText(member(entry, ['errors']));
  if (!said) return Object.keys(entry).length === 0 ? '' : JSON.stringify(entry);
  const field = fieldOf(entry);
  const detail = detailOf(entry);
  return `${field ? `${field}: ` : ''}${said}${detail ? ` (${detail})` : ''}`;
}

/**
 * Plex's errors as the messages they carry, one after another: "Part_No: already exists; Qty: not a number".
 * An entry with nothing readable shows as its JSON on one line; a field outcome that succeeded shows nothing.
 */
export function errorText(value: unknown): string {
  if (Array.isArray(value)) return value.map(errorText).filter((text) => text !== '').join(SEPARATOR);
  if (isEntry(value)) return entryText(value);
  return cellText(value);
}
