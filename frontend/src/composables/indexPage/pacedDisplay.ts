// What a send shows (counts, bars, result rows) catches up with the rows answered at most every
// DISPLAY_PACE_MS. Rows can be answered faster than a screen refreshes; a page that redrew for each one spent
// more of the machine on drawing than on sending. The eye sees the same moving counts either way.
import type { PageDeps } from '../pageDeps';

export const DISPLAY_PACE_MS = 50;

export interface PacedDisplay {
  /** Something shown has changed: it is shown within DISPLAY_PACE_MS. */
  request(): void;
  /** Shows what has changed now (at the end of a send, so the last row is never left out). */
  flush(): void;
}

export function createPacedDisplay(deps: Pick<PageDeps, 'wait'>, show: () => void): PacedDisplay {
  let changed = false;
  let scheduled = false;
  const display: PacedDisplay = {
    request() {
      changed = true;
      if (scheduled) return;
      scheduled = true;
      void deps.wait(DISPLAY_PACE_MS).then(() => {
        scheduled = false;
        display.flush();
      });
    },
    flush() {
      if (!changed) return;
      changed = false;
      show();
    },
  };
  return display;
}
