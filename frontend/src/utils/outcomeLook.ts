// How the results tables show what became of a row: an icon and a word in a colour that reads on white and on
// the tint of an error row (4.5:1 or more, checked in contrast.test.ts).
import { matBlock, matCheckCircle, matError, matHelp } from '@quasar/extras/material-icons';
import type { RowOutcome } from '../composables/resultTableData';

export interface OutcomeLook {
  /** The icon as SVG, so the cell's text is the outcome's word alone. */
  icon: string;
  /** A Quasar palette colour. */
  color: string;
}

export const OUTCOME_LOOK: Readonly<Record<RowOutcome, OutcomeLook>> = {
  Success: { icon: matCheckCircle, color: 'green-10' },
  Error: { icon: matError, color: 'red-9' },
  Skipped: { icon: matBlock, color: 'grey-8' },
  Unknown: { icon: matHelp, color: 'deep-orange-10' },
};

/** The background of an error row (Quasar's red-1, #ffebee, set in app.css). */
export const ERROR_ROW_TINT = 'red-1';
