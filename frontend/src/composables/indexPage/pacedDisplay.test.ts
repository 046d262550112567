import { describe, expect, it } from 'vitest';
import { createPacedDisplay, DISPLAY_PACE_MS } from './pacedDisplay';

/** A clock whose waits end only when the test says so. */
function handClock() {
  const pending: (() => void)[] = [];
  const waits: number[] = [];
  return {
    waits,
    wait(ms: number) {
      waits.push(ms);
      return new Promise<void>((resolve) => pending.push(resolve));
    },
    async tick() {
      for (const resolve of pending.splice(0)) resolve();
      await new Promise((resolve) => setTimeout(resolve, 0));
    },
  };
}

describe('paced display', () => {
  it('shows a burst of changes once per pace, and the last change at the latest on flush', async () => {
    const clock = handClock();
    let shown = 0;
    let value = 0;
    let seen = -1;
    const display = createPacedDisplay(clock, () => {
      shown++;
      seen = value;
    });
    for (let row = 1; row <= 1000; row++) {
      value = row;
      display.request();
    }
    expect([shown, clock.waits]).toEqual([0, [DISPLAY_PACE_MS]]);
    await clock.tick();
    expect([shown, seen]).toEqual([1, 1000]);

    value = 1001;
    display.request();
    display.flush();
    expect([shown, seen]).toEqual([2, 1001]);
    await clock.tick();
    expect(shown).toBe(2);  // nothing changed since the flush: nothing is drawn again
    display.flush();
    expect(shown).toBe(2);
  });
});
