// The pace of a running send: rows per minute over the recent past, the time left at that pace, and, once the
// send has ended, how long it took. Read from an injected clock, so tests move time by hand.
//
// The rate comes from a sliding window rather than the whole send: Plex slows down and speeds up, and a send
// that spent its first minute waiting should not promise an hour that the last minute's pace would not.
// Recording a row costs the same however long the send has run: old samples are dropped from the front.
import { shallowReactive } from 'vue';

/** How far back the rate looks. */
export const PACE_WINDOW_MS = 30_000;

export interface SendPace {
  /** True from start() until finish(). */
  running: boolean;
  /** Rows per minute over the window; null until a row has finished after the first sample. */
  rowsPerMinute: number | null;
  /** Estimated milliseconds left at the recent rate; null while unknown. */
  msLeft: number | null;
  /** How long the last finished send took; null while one runs or before any. */
  tookMs: number | null;
  start(total: number): void;
  /** `done` rows of the send have finished (successes and errors alike). */
  progress(done: number): void;
  finish(): void;
}

export function createSendPace(now: () => number): SendPace {
  // Samples [time, rows done], oldest first from `head`; the array is compacted once half of it is stale.
  let times: number[] = [];
  let counts: number[] = [];
  let head = 0;
  let total = 0;
  let startedAt = 0;

  function dropStale(current: number) {
    // Keep at least two samples so a slow send (one row a minute) still has a rate.
    while (times.length - head > 2 && current - times[head + 1]! >= PACE_WINDOW_MS) head++;
    if (head > 1024 && head * 2 > times.length) {
      times = times.slice(head);
      counts = counts.slice(head);
      head = 0;
    }
  }

  const pace: SendPace = shallowReactive({
    running: false,
    rowsPerMinute: null as number | null,
    msLeft: null as number | null,
    tookMs: null as number | null,
    start(count: number) {
      total = count;
      startedAt = now();
      times = [startedAt];
      counts = [0];
      head = 0;
      pace.running = true;
      pace.rowsPerMinute = null;
      pace.msLeft = null;
      pace.tookMs = null;
    },
    progress(done: number) {
      if (!pace.running) return;
      const current = now();
      times.push(current);
      counts.push(done);
      dropStale(current);
      const span = current - times[head]!;
      const rows = done - counts[head]!;
      if (span <= 0) return;
      const perMs = rows / span;
      pace.rowsPerMinute = perMs * 60_000;
      pace.msLeft = perMs > 0 ? Math.max(0, total - done) / perMs : null;
    },
    finish() {
      if (!pace.running) return;
      pace.running = false;
      pace.tookMs = now() - startedAt;
      pace.msLeft = null;
    },
  });
  return pace;
}

/** "45 s", "3 min 20 s", "2 h 05 min". */
export function formatDuration(ms: number): string {
  const seconds = Math.max(0, Math.round(ms / 1000));
  if (seconds < 60) return `${seconds} s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} min ${seconds % 60} s`;
  return `${Math.floor(minutes / 60)} h ${String(minutes % 60).padStart(2, '0')} min`;
}

/** The pace line of the Transaction Summary, or empty when there is nothing to say yet. */
export function paceText(pace: Pick<SendPace, 'running' | 'rowsPerMinute' | 'msLeft' | 'tookMs'>): string {
  if (pace.running) {
    if (pace.rowsPerMinute === null) return 'Measuring the rate…';
    const rate = `${Math.round(pace.rowsPerMinute)} rows/min`;
    return pace.msLeft === null ? rate : `${rate}, about ${formatDuration(pace.msLeft)} left`;
  }
  return pace.tookMs === null ? '' : `Took ${formatDuration(pace.tookMs)}`;
}
