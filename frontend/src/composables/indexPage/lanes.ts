// Sending a send's rows over several lanes: up to N rows in flight, the next one started as soon as a lane is
// free. Answers come back in any order; the page still lists them in row order, while its counts move with
// every answer. When Plex says it is overloaded (a 429, or a 503 with Retry-After) the lanes in use are
// halved and nothing new starts for the wait it asked for; they grow back by one for every LANE_GROWTH_MS
// without a refusal, never above the lanes chosen.
//
// With one lane this is the one-row-at-a-time send: each row awaited before the next, in sheet order.
import type { Bridge, DataRow, SendResult } from '../../bridge/api';
import { settle, type PageDeps } from '../pageDeps';
import { tellSendFailed, type SendEnd, type SendRun } from './sendRun';

export const LANE_CHOICES = [1, 2, 4, 8] as const;
export type LaneCount = (typeof LANE_CHOICES)[number];

export const LANES_TOOLTIP =
  'Sends several rows at once. Use only when the rows do not depend on each other: they may reach Plex in another order.';

/** How long the lanes in use must go without a refusal before one more opens. */
export const LANE_GROWTH_MS = 5_000;
/**
 * Refusals closer together than this halve the lanes once: every lane in flight meets the same limit at once,
 * and eight refusals of one moment must not leave one lane where half would do.
 */
export const REFUSAL_BURST_MS = 1_000;
/** The longest a waiting send sleeps before it looks again (so "Cancel" is heard during a long pause). */
const LOOK_AGAIN_MS = 250;

/** How many lanes a send may use from moment to moment. */
export interface LaneGauge {
  /** The lanes chosen: never more are in use. */
  readonly most: number;
  /** The lanes that may be in use now. */
  allowed(): number;
  /** Milliseconds before a new row may start; 0 when one may now. */
  pausedFor(): number;
  /** Plex refused a row for load and asked for `retryAfterMs` (0 when it named no wait). */
  refused(retryAfterMs: number): void;
}

export function createLaneGauge(most: number, now: () => number): LaneGauge {
  const top = Math.max(1, Math.floor(most));
  let allowed = top;
  let pausedUntil = 0;
  let lastHalving = Number.NEGATIVE_INFINITY;
  // Growth counts from here: the end of the last pause.
  let steadySince = now();

  function grow(current: number) {
    while (allowed < top && current - steadySince >= LANE_GROWTH_MS) {
      allowed++;
      steadySince += LANE_GROWTH_MS;
    }
  }

  return {
    most: top,
    allowed() {
      grow(now());
      return allowed;
    },
    pausedFor() {
      return Math.max(0, pausedUntil - now());
    },
    refused(retryAfterMs: number) {
      const current = now();
      grow(current);
      // The rest of a burst was sent before the lanes narrowed: it neither narrows them again nor lengthens
      // the pause, which would idle the lanes long after Plex is ready again.
      if (current - lastHalving < REFUSAL_BURST_MS) return;
      allowed = Math.max(1, Math.ceil(allowed / 2));
      lastHalving = current;
      pausedUntil = Math.max(pausedUntil, current + Math.max(0, retryAfterMs));
      steadySince = Math.max(current, pausedUntil);
    },
  };
}

/**
 * Hands every throttle report of the back end to the gauge of the send running at the time, if any.
 * Returns the unsubscribe.
 */
export function followThrottling(bridge: Pick<Bridge, 'on'>, current: () => LaneGauge | null): () => void {
  return bridge.on('PlexThrottled', (report) => {
    current()?.refused(Number(report?.retry_after_ms) || 0);
  });
}

export interface LaneHooks {
  /** A row was answered (in answer order): counts and pace move here. */
  onAnswer(result: SendResult): void;
  /** A row's result in row order: the result table grows here. */
  onResult(result: SendResult): void;
}

/**
 * Sends `rows` over the lanes `gauge` allows. A null result (the back end could not read the credential) is
 * passed over. A call that fails outright starts no new row: those in flight are awaited and listed, and the
 * send ends 'failed' and the user is told why in red. "Cancel" starts no
 * new row and waits for those in flight, which still count; an abandoned send drops their answers.
 */
export async function sendInLanes(
  deps: Pick<PageDeps, 'logFailure' | 'notify' | 'wait'>,
  run: SendRun,
  rows: readonly DataRow[],
  sendOne: (row: DataRow) => Promise<SendResult | null>,
  hooks: LaneHooks,
  gauge: LaneGauge,
): Promise<SendEnd> {
  let next = 0;
  let inFlight = 0;
  let failed = false;
  // Answers that came before those of earlier rows wait here for their turn; null marks a row with nothing
  // to list (a null result, or a call that failed).
  const waiting = new Map<number, SendResult | null>();
  let listed = 0;
  let wake: (() => void) | null = null;

  function listInOrder() {
    while (waiting.has(listed)) {
      const result = waiting.get(listed)!;
      waiting.delete(listed);
      listed++;
      if (result && !run.abandoned) hooks.onResult(result);
    }
  }

  function start(index: number) {
    inFlight++;
    void settle(deps, sendOne(rows[index]!)).then((outcome) => {
      inFlight--;
      if (!outcome.ok) {
        if (!failed) tellSendFailed(deps, outcome.error);
        failed = true;
        waiting.set(index, null);
      } else {
        waiting.set(index, outcome.value);
        if (outcome.value && !run.abandoned) hooks.onAnswer(outcome.value);
      }
      listInOrder();
      const waker = wake;
      wake = null;
      waker?.();
    });
  }

  for (;;) {
    const stopping = failed || run.stopRequested || run.abandoned;
    if (!stopping && next < rows.length && inFlight < gauge.allowed() && gauge.pausedFor() === 0) {
      start(next++);
      continue;
    }
    if (inFlight === 0 && (stopping || next >= rows.length)) break;
    const answered = new Promise<void>((resolve) => {
      wake = resolve;
    });
    // Only a pause ends by itself; otherwise the next answer is what changes anything.
    const paused = !stopping && next < rows.length && inFlight < gauge.allowed() ? gauge.pausedFor() : 0;
    if (paused > 0) await Promise.race([answered, deps.wait(Math.min(paused, LOOK_AGAIN_MS))]);
    else await answered;
  }
  if (failed) return 'failed';
  if (run.abandoned || next < rows.length) return 'stopped';
  return 'done';
}
