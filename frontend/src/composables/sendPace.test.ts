import { describe, expect, it } from 'vitest';
import { createSendPace, formatDuration, PACE_WINDOW_MS, paceText } from './sendPace';

/** A clock the test moves by hand. */
function fakeClock(start = 1_000) {
  let now = start;
  return { now: () => now, advance: (ms: number) => (now += ms) };
}

describe('send pace', () => {
  it('gives rows per minute and the time left at that rate, then how long the send took', () => {
    const clock = fakeClock();
    const pace = createSendPace(clock.now);
    pace.start(100);
    expect(paceText(pace)).toBe('Measuring the rate…');
    for (let done = 1; done <= 10; done++) {
      clock.advance(500); // two rows a second
      pace.progress(done);
    }
    expect(pace.rowsPerMinute).toBeCloseTo(120);
    expect(pace.msLeft).toBeCloseTo(45_000); // 90 rows at 2 a second
    expect(paceText(pace)).toBe('120 rows/min, about 45 s left');
    clock.advance(1_000);
    pace.finish();
    expect(pace.running).toBe(false);
    expect(pace.tookMs).toBe(6_000);
    expect(paceText(pace)).toBe('Took 6 s');
  });

  it('follows the recent rate, not the average since the start', () => {
    const clock = fakeClock();
    const pace = createSendPace(clock.now);
    pace.start(1_000);
    // A slow first two minutes: one row every 10 s.
    for (let done = 1; done <= 12; done++) {
      clock.advance(10_000);
      pace.progress(done);
    }
    expect(pace.rowsPerMinute).toBeCloseTo(6);
    // Then ten rows a second for longer than the window: only those count.
    let done = 12;
    for (let i = 0; i < (PACE_WINDOW_MS / 100) * 2; i++) {
      clock.advance(100);
      pace.progress(++done);
    }
    expect(pace.rowsPerMinute).toBeCloseTo(600, 0);
    expect(pace.msLeft).toBeCloseTo(((1_000 - done) / 10) * 1_000, -2);
  });

  it('keeps a rate while rows come slower than the window', () => {
    const clock = fakeClock();
    const pace = createSendPace(clock.now);
    pace.start(5);
    clock.advance(2 * PACE_WINDOW_MS);
    pace.progress(1);
    clock.advance(2 * PACE_WINDOW_MS);
    pace.progress(2);
    expect(pace.rowsPerMinute).toBeCloseTo(60_000 / (2 * PACE_WINDOW_MS));
    expect(pace.msLeft).toBeCloseTo(3 * 2 * PACE_WINDOW_MS);
  });

  it('a new send starts afresh; rows reported outside a send change nothing', () => {
    const clock = fakeClock();
    const pace = createSendPace(clock.now);
    pace.progress(3);
    expect(pace.rowsPerMinute).toBeNull();
    pace.start(2);
    clock.advance(1_000);
    pace.progress(1);
    pace.finish();
    pace.start(10);
    expect([pace.running, pace.rowsPerMinute, pace.msLeft, pace.tookMs]).toEqual([true, null, null, null]);
  });

  it.each([
    [0, '0 s'],
    [44_600, '45 s'],
    [200_000, '3 min 20 s'],
    [3_600_000 + 5 * 60_000, '1 h 05 min'],
  ])('writes %d ms as %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});
