import { describe, expect, it, onTestFinished } from 'vitest';
import { effectScope, nextTick, ref } from 'vue';
import { createFakeBridge, fakeDeps, flush } from '../testing/fakeBridge';
import { CLOSE_TITLE, closeMessage, startCloseGuard } from './closeGuard';
import type { SendActivity } from './keptPages';

function guarded() {
  const bridge = createFakeBridge({ SetSendRunning: () => undefined, CloseWindow: () => undefined });
  const deps = fakeDeps(bridge);
  const running = ref<SendActivity[]>([]);
  const scope = effectScope();
  scope.run(() => startCloseGuard(deps, () => running.value));
  onTestFinished(() => scope.stop());
  return { bridge, deps, running, scope };
}

describe('closing the window during a send', () => {
  it('tells the back end when a send starts and when the last one ends', async () => {
    const { bridge, running } = guarded();
    running.value = [{ done: 0, total: 3 }];
    await nextTick();
    running.value = [{ done: 1, total: 3 }, { done: 0, total: 5000 }];
    await nextTick();
    running.value = [];
    await nextTick();
    expect(bridge.argsOf('SetSendRunning')).toEqual([[true], [false]]);
  });

  it.each([
    [true, [[]]],
    [false, []],
  ])('asks how far the sends have got; "OK" %s closes', async (answer, closes) => {
    const { bridge, deps, running } = guarded();
    running.value = [{ done: 1712, total: 100_000 }];
    deps.answers.push(answer);
    bridge.emit('CloseRequested', null);
    await flush();
    expect(deps.questions).toEqual([
      { title: CLOSE_TITLE, message: 'A send is running (1,712 of 100,000 rows). Stop it and close?', okColor: 'negative', cancelColor: 'grey-7' },
    ]);
    expect(bridge.argsOf('CloseWindow')).toEqual(closes);
  });

  it('closes without a question when the send ended before the request came, and stops listening with its scope', async () => {
    const { bridge, deps, scope } = guarded();
    bridge.emit('CloseRequested', null);
    await flush();
    expect(deps.questions).toEqual([]);
    expect(bridge.argsOf('CloseWindow')).toEqual([[]]);
    scope.stop();
    expect(bridge.subscriberCount('CloseRequested')).toBe(0);
  });

  it('counts every running send in the question', () => {
    expect(closeMessage([{ done: 1, total: 3 }, { done: 10, total: 5000 }])).toBe('A send is running (11 of 5,003 rows). Stop it and close?');
  });
});
