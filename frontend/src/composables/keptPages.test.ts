import { afterEach, describe, expect, it } from 'vitest';
import { nextTick, onScopeDispose, ref } from 'vue';
import { endKeptPages, keepPage, runningSends, sendActivity } from './keptPages';

/** A page state with a send that tests start and end by hand, and a note of when its scope ends. */
function makeState(ended: string[], name: string) {
  const sending = ref(false);
  const done = ref(0);
  onScopeDispose(() => ended.push(name));
  return { sending, done, total: 10 };
}
type State = ReturnType<typeof makeState>;
const activityOf = (state: State) => (state.sending.value ? { done: state.done.value, total: state.total } : null);

afterEach(endKeptPages);

describe('kept pages', () => {
  it('a page left with no send running ends its state; the next visit starts from nothing', () => {
    const ended: string[] = [];
    const first = keepPage('/', () => makeState(ended, 'first'), activityOf);
    first.release();
    expect(ended).toEqual(['first']);
    const second = keepPage('/', () => makeState(ended, 'second'), activityOf);
    expect(second.state).not.toBe(first.state);
  });

  it('a page left during a send keeps its state live; coming back finds it, and leaving after the send ends it', async () => {
    const ended: string[] = [];
    const visit = keepPage('/', () => makeState(ended, 'kept'), activityOf);
    visit.state.sending.value = true;
    visit.release();
    expect(ended).toEqual([]);

    // The send goes on while no page shows it, and the drawer reads its progress.
    visit.state.done.value = 4;
    await nextTick();
    expect(sendActivity('/')).toEqual({ done: 4, total: 10 });
    expect(runningSends.value).toEqual([{ path: '/', activity: { done: 4, total: 10 } }]);

    // It ends while the page is away: what it did stays until the user has seen it.
    visit.state.done.value = 10;
    visit.state.sending.value = false;
    expect(sendActivity('/')).toBeNull();
    const back = keepPage('/', () => makeState(ended, 'new'), activityOf);
    expect(back.state).toBe(visit.state);
    expect(back.state.done.value).toBe(10);
    back.release();
    expect(ended).toEqual(['kept']);
  });

  it('releasing twice counts once, and two pages on one path share the state until both are gone', () => {
    const ended: string[] = [];
    const one = keepPage('/CustomFields', () => makeState(ended, 'shared'), activityOf);
    const two = keepPage('/CustomFields', () => makeState(ended, 'other'), activityOf);
    expect(two.state).toBe(one.state);
    one.release();
    one.release();
    expect(ended).toEqual([]);
    two.release();
    expect(ended).toEqual(['shared']);
  });

  it('keeps each path apart', () => {
    const ended: string[] = [];
    const upload = keepPage('/', () => makeState(ended, 'upload'), activityOf);
    const fields = keepPage('/CustomFields', () => makeState(ended, 'fields'), activityOf);
    fields.state.sending.value = true;
    expect(sendActivity('/')).toBeNull();
    expect(sendActivity('/CustomFields')).toEqual({ done: 0, total: 10 });
    upload.release();
    fields.release();
    expect(ended).toEqual(['upload']);
  });
});
