import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import { defineComponent, h } from 'vue';
import { Notify } from 'quasar';
import { createMemoryHistory, createRouter } from 'vue-router';
import { notify } from '../utils/feedback';
import { dismissNoticesOnLeave } from './index';

const Page = { template: '<div />' };

async function appRouter() {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: ['/', '/Credentials', '/History'].map((path) => ({ path, component: Page })),
  });
  dismissNoticesOnLeave(router);
  await router.push('/');
  return router;
}

/** Each notice Quasar is asked for, by its message, with how often it was taken off the screen. */
function watchNotices() {
  // Quasar's plugins are installed with the first app mounted.
  mount(defineComponent(() => () => h('div')));
  const dismissed = new Map<string, number>();
  const endedByThemselves: (() => void)[] = [];
  vi.spyOn(Notify, 'create').mockImplementation((options) => {
    const message = String((options as { message: string }).message);
    dismissed.set(message, 0);
    endedByThemselves.push(() => (options as { onDismiss?: () => void }).onDismiss?.());
    return () => {
      dismissed.set(message, dismissed.get(message)! + 1);
      (options as { onDismiss?: () => void }).onDismiss?.();
    };
  });
  return { dismissed, endedByThemselves };
}

describe('notices when the user moves to another page', () => {
  afterEach(() => vi.restoreAllMocks());

  it("takes the page's failures and saves off the screen, and leaves a finished send's notice", async () => {
    const router = await appRouter();
    const { dismissed } = watchNotices();
    notify('red', 'warning', 'The credentials could not be loaded', 'GetCredentialsList: database is locked');
    notify('positive', 'check_circle', 'Saved to /tmp/r.xlsx', undefined, { label: 'Open folder', run: () => undefined });
    notify('positive', 'check_circle', 'Sent 3 rows to Test: 3 succeeded, 0 failed', undefined, {
      label: 'Open results',
      route: '/',
      run: () => undefined,
    });
    await router.push('/Credentials');
    expect(Object.fromEntries(dismissed)).toEqual({
      'The credentials could not be loaded': 1,
      'Saved to /tmp/r.xlsx': 1,
      'Sent 3 rows to Test: 3 succeeded, 0 failed': 0,
    });
  });

  it('keeps the notices while the page stays, and dismisses each only once', async () => {
    const router = await appRouter();
    const { dismissed, endedByThemselves } = watchNotices();
    notify('red', 'warning', 'first');
    notify('red', 'warning', 'second');
    await router.push('/?again=1');
    expect([...dismissed.values()]).toEqual([0, 0]);
    endedByThemselves[0](); // its five seconds ran out
    await router.push('/History');
    await router.push('/Credentials');
    expect(Object.fromEntries(dismissed)).toEqual({ first: 0, second: 1 });
  });

  it('leaves the notices of a page raised after the move on screen', async () => {
    const router = await appRouter();
    const { dismissed } = watchNotices();
    await router.push('/History');
    notify('red', 'warning', 'The runs could not be read');
    await router.push('/History');
    expect(dismissed.get('The runs could not be read')).toBe(0);
  });
});
