import { describe, expect, it } from 'vitest';
import type { Credential, DataRow, SendResult } from '../../bridge/api';
import { createFakeBridge, fakeDeps, flush, type FakeDeps, type HeldCall } from '../../testing/fakeBridge';
import {
  createLaneGauge,
  followThrottling,
  LANE_GROWTH_MS,
  REFUSAL_BURST_MS,
  sendInLanes,
  type LaneGauge,
} from './lanes';
import { createSendRun, JOURNAL_UNWRITABLE, type SendEnd } from './sendRun';

const CREDENTIAL: Credential = { id: 7, name: 'PCN Seven', api_type: 'Data Source' };
const SOURCE = { id: 42, name: 'Part_Add' };

function row(rowId: number): DataRow {
  return {
    row_id: rowId,
    inputs: [{ column_number: 0, name: 'Part_No', type: 'string', required: true, nullable: false, field_value: `P-${rowId}` }],
  };
}

const rowsOf = (count: number) => Array.from({ length: count }, (_, i) => row(i + 1));
const answer = (input: DataRow): SendResult => ({ input_row: input, sent: true, result: { outputs: { ResultCode: 1 } } });
const idOf = (result: SendResult) => result.input_row!.row_id;

/** A clock that moves only when the send waits, so pauses and growth are exact. */
function clockedDeps(): FakeDeps & { clock: { now: number } } {
  const clock = { now: 1_000_000 };
  const bridge = createFakeBridge({ SendTransactionToTest: (input) => answer(input) });
  const deps = fakeDeps(bridge, {
    now: () => clock.now,
    wait(ms) {
      deps.waits.push(ms);
      clock.now += ms;
      return Promise.resolve();
    },
  });
  return Object.assign(deps, { clock });
}

/** A send over `lanes` lanes whose rows wait to be released one by one; tells what it has seen so far. */
function heldSend(deps: FakeDeps & { clock: { now: number } }, count: number, lanes: number | LaneGauge) {
  deps.bridge.hold('SendTransactionToTest');
  const run = createSendRun();
  const answered: number[] = [];
  const listed: number[] = [];
  const gauge = typeof lanes === 'number' ? createLaneGauge(lanes, () => deps.clock.now) : lanes;
  let end: SendEnd | null = null;
  const done = sendInLanes(
    deps,
    run,
    rowsOf(count),
    (input) => deps.bridge.call('SendTransactionToTest', input, CREDENTIAL, SOURCE),
    { onAnswer: (r) => answered.push(idOf(r)), onResult: (r) => listed.push(idOf(r)) },
    gauge,
  ).then((e) => (end = e));
  const released = { count: 0 };
  return {
    run,
    answered,
    listed,
    done,
    gauge,
    end: () => end,
    released,
    sent: () => deps.bridge.argsOf('SendTransactionToTest').map(([input]) => input.row_id),
    inFlight: () => deps.bridge.argsOf('SendTransactionToTest').length - released.count,
    /** The next held row, in the order the calls went out. */
    async take(): Promise<HeldCall<'SendTransactionToTest'>> {
      const call = await deps.bridge.nextHeld('SendTransactionToTest');
      const release = call.release.bind(call);
      const fail = call.fail.bind(call);
      return {
        ...call,
        release: async (value) => {
          released.count++;
          await release(value);
        },
        fail: (text) => {
          released.count++;
          fail(text);
        },
      };
    },
  };
}

describe('rows over several lanes', () => {
  it('keeps N rows in flight, lists results in row order whatever the answer order, and counts each answer as it comes', async () => {
    const deps = clockedDeps();
    const send = heldSend(deps, 10, 4);
    const first = [await send.take(), await send.take(), await send.take(), await send.take()];
    await flush();
    expect(send.inFlight()).toBe(4);
    expect(send.sent()).toEqual([1, 2, 3, 4]);

    // Row 3 answers first: it counts at once, but is not listed before rows 1 and 2; its lane takes row 5.
    await first[2]!.release();
    expect(send.answered).toEqual([3]);
    expect(send.listed).toEqual([]);
    expect(send.sent()).toEqual([1, 2, 3, 4, 5]);
    expect(send.inFlight()).toBe(4);

    await first[1]!.release();
    await first[0]!.release();
    expect(send.listed).toEqual([1, 2, 3]);
    await first[3]!.release();

    // Rows 5 to 8 are in flight; the later ones answer first.
    const [r5, r6, r7, r8] = [await send.take(), await send.take(), await send.take(), await send.take()];
    await r8.release();
    await r7.release();
    const [r9, r10] = [await send.take(), await send.take()];
    for (const call of [r10, r9, r6, r5]) await call.release();
    await send.done;

    expect(send.end()).toBe('done');
    expect(send.listed).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    expect([...send.answered].sort((a, b) => a - b)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    expect(send.answered).not.toEqual(send.listed);
    expect(send.sent()).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    expect(deps.waits).toEqual([]);
  });

  it('with one lane sends each row only after the one before has answered', async () => {
    const deps = clockedDeps();
    const send = heldSend(deps, 3, 1);
    for (let i = 1; i <= 3; i++) {
      const call = await send.take();
      await flush();
      expect(send.inFlight()).toBe(1);
      expect(call.args[0].row_id).toBe(i);
      await call.release();
    }
    await send.done;
    expect(send.listed).toEqual([1, 2, 3]);
    expect(send.answered).toEqual([1, 2, 3]);
  });

  it('"Cancel" with rows in flight starts no new row, waits for those in flight, and lists them all', async () => {
    const deps = clockedDeps();
    const send = heldSend(deps, 20, 4);
    const inFlight = [await send.take(), await send.take(), await send.take(), await send.take()];
    send.run.stopRequested = true;
    await inFlight[3]!.release();
    await inFlight[0]!.release();
    expect(send.end()).toBeNull();
    await inFlight[2]!.release();
    await inFlight[1]!.release();
    await send.done;

    expect(send.end()).toBe('stopped');
    expect(send.sent()).toEqual([1, 2, 3, 4]);
    expect(send.listed).toEqual([1, 2, 3, 4]);
    expect(send.answered).toEqual([4, 1, 3, 2]);
  });

  it('an abandoned send drops the answers still in flight', async () => {
    const deps = clockedDeps();
    const send = heldSend(deps, 6, 2);
    const [a, b] = [await send.take(), await send.take()];
    await a.release();
    expect(send.listed).toEqual([1]);
    const c = await send.take();
    send.run.abandoned = true;
    await b.release();
    await c.release();
    await send.done;
    expect(send.end()).toBe('stopped');
    expect(send.listed).toEqual([1]);
    expect(send.sent()).toEqual([1, 2, 3]);
  });

  it('a call that fails starts no new row, still lists the rows in flight around it, and says in red why when the journal refused it', async () => {
    const deps = clockedDeps();
    const send = heldSend(deps, 9, 3);
    const [a, b, c] = [await send.take(), await send.take(), await send.take()];
    const refusal = `${JOURNAL_UNWRITABLE}disk full): nothing more was sent.`;
    b.fail(refusal);
    await flush();
    await c.release();
    await a.release();
    await send.done;

    expect(send.end()).toBe('failed');
    expect(send.sent()).toEqual([1, 2, 3]);
    expect(send.listed).toEqual([1, 3]);
    expect(deps.notes).toEqual([{ color: 'red', icon: 'warning', message: refusal }]);
  });

  it('passes over a null result and still lists the rows after it', async () => {
    const deps = clockedDeps();
    deps.bridge.handle('SendTransactionToTest', (input) => (input.row_id === 2 ? null : answer(input)));
    const send = heldSend(deps, 3, 2);
    deps.bridge.unhold('SendTransactionToTest');
    for (let i = 0; i < 2; i++) await (await send.take()).release();
    await send.done;
    expect(send.listed).toEqual([1, 3]);
    expect(send.sent()).toEqual([1, 2, 3]);
  });
});

describe('lanes under throttling', () => {
  // Each case: refusals at given times (ms after the start, with their Retry-After), then the lanes allowed and
  // the pause left at a later time.
  const cases: { name: string; most: number; refusals: [number, number][]; at: number; allowed: number; paused: number }[] = [
    { name: 'no refusal: all lanes', most: 8, refusals: [], at: 0, allowed: 8, paused: 0 },
    { name: 'one refusal halves and pauses for its Retry-After', most: 8, refusals: [[0, 2_000]], at: 500, allowed: 4, paused: 1_500 },
    { name: 'a burst of refusals halves once', most: 8, refusals: [[0, 0], [10, 0], [20, 0], [900, 0]], at: 950, allowed: 4, paused: 0 },
    { name: 'refusals apart halve again, down to one lane and no lower', most: 8, refusals: [[0, 0], [1_000, 0], [2_000, 0], [3_000, 0], [4_000, 0]], at: 4_000, allowed: 1, paused: 0 },
    { name: 'lanes grow back by one per quiet period after the pause', most: 8, refusals: [[0, 1_000]], at: 1_000 + 2 * LANE_GROWTH_MS, allowed: 6, paused: 0 },
    { name: 'growth stops at the lanes chosen', most: 4, refusals: [[0, 0]], at: 100 * LANE_GROWTH_MS, allowed: 4, paused: 0 },
    { name: 'a refusal in the growth restarts the quiet period', most: 8, refusals: [[0, 0], [LANE_GROWTH_MS + 10, 0]], at: LANE_GROWTH_MS + 10 + LANE_GROWTH_MS - 1, allowed: 3, paused: 0 },
    { name: 'the rest of a burst does not lengthen the pause', most: 8, refusals: [[0, 1_000], [900, 1_000]], at: 1_000, allowed: 4, paused: 0 },
    { name: 'three lanes halve to two', most: 3, refusals: [[0, 0]], at: 0, allowed: 2, paused: 0 },
  ];
  it.each(cases)('$name', ({ most, refusals, at, allowed, paused }) => {
    const clock = { now: 0 };
    const gauge = createLaneGauge(most, () => clock.now);
    for (const [time, retryAfter] of refusals) {
      clock.now = time;
      gauge.refused(retryAfter);
    }
    clock.now = at;
    expect(gauge.allowed()).toBe(allowed);
    expect(gauge.pausedFor()).toBe(paused);
  });

  it('a 429 storm during a send: the lanes in use halve, nothing starts before the wait Plex asked for, they grow back, and every row goes once', async () => {
    const deps = clockedDeps();
    const gauge = createLaneGauge(8, () => deps.clock.now);
    const stopFollowing = followThrottling(deps.bridge, () => gauge);
    const send = heldSend(deps, 40, gauge);
    const firstEight: HeldCall<'SendTransactionToTest'>[] = [];
    for (let i = 0; i < 8; i++) firstEight.push(await send.take());
    expect(send.inFlight()).toBe(8);

    // Every lane in flight is told to slow down at once (the back end reports each refusal it met).
    const refusedAt = deps.clock.now;
    for (let i = 0; i < 8; i++) deps.bridge.emit('PlexThrottled', { status: 429, retry_after_ms: 3_000 });
    expect(gauge.allowed()).toBe(4);
    for (const call of firstEight) await call.release();
    await flush();

    // The send waited out the pause before its next row, and then used at most the halved lanes.
    let call = await send.take();
    expect(deps.clock.now - refusedAt).toBeGreaterThanOrEqual(3_000);
    let mostInFlight = 0;
    for (let number = 9; ; number++) {
      await flush();
      if (number <= 24) mostInFlight = Math.max(mostInFlight, send.inFlight());
      // Quiet for long enough: the lanes open again, one per quiet period, up to all eight.
      if (number === 24) deps.clock.now += 4 * LANE_GROWTH_MS;
      await call.release();
      if (number === 40) break;
      call = await send.take();
    }
    const grownBack = gauge.allowed();
    await send.done;
    stopFollowing();

    expect(mostInFlight).toBe(4);
    expect(grownBack).toBe(8);
    expect(send.end()).toBe('done');
    expect(send.sent()).toEqual(rowsOf(40).map((r) => r.row_id));
    expect(send.listed).toEqual(rowsOf(40).map((r) => r.row_id));
    expect(deps.bridge.subscriberCount('PlexThrottled')).toBe(0);
  });

  it('"Cancel" is heard during a long pause: the send ends without waiting it out', async () => {
    const deps = clockedDeps();
    const gauge = createLaneGauge(2, () => deps.clock.now);
    const send = heldSend(deps, 10, gauge);
    const [a, b] = [await send.take(), await send.take()];
    gauge.refused(60_000);
    await a.release();
    await b.release();
    const startedWaiting = deps.clock.now;
    send.run.stopRequested = true;
    await send.done;
    expect(send.end()).toBe('stopped');
    expect(deps.clock.now - startedWaiting).toBeLessThan(REFUSAL_BURST_MS);
    expect(send.sent()).toEqual([1, 2]);
  });
});
