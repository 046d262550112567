import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { defineComponent, h } from 'vue';
import { Notify } from 'quasar';
import { notify } from './feedback';

describe('notify', () => {
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it('shows the message with its icon at the bottom centre in white text, for 5 seconds', async () => {
    const host = mount(defineComponent(() => () => h('div')), { attachTo: document.body });
    const create = vi.spyOn(Notify, 'create');
    notify('red', 'warning', 'Please ensure the excel file has a tab called "Upload Template"');
    await flushPromises();

    const shown = document.body.querySelectorAll('.q-notifications__list--bottom.items-center .q-notification');
    expect(shown).toHaveLength(1);
    expect(shown[0].textContent).toContain('Please ensure the excel file has a tab called "Upload Template"');
    expect(shown[0].textContent).toContain('warning');
    expect(shown[0].className).toMatch(/\bbg-red\b/);
    expect(shown[0].className).toMatch(/\btext-white\b/);
    // The leave animation needs a real browser; the time-out it starts from is the one handed to Quasar.
    expect(create).toHaveBeenCalledWith(expect.objectContaining({ timeout: 5000 }));
    host.unmount();
  });
});

describe('notify with a caption', () => {
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it('shows the cause under the message, and nothing under it when there is none', async () => {
    const host = mount(defineComponent(() => () => h('div')), { attachTo: document.body });
    const create = vi.spyOn(Notify, 'create');
    notify('red', 'warning', 'The credentials could not be searched', 'GetCredentials: database is locked');
    notify('blue', 'info', 'Push Stopped');
    await flushPromises();
    expect(create.mock.calls[0][0]).toEqual(
      expect.objectContaining({ message: 'The credentials could not be searched', caption: 'GetCredentials: database is locked' }),
    );
    expect(create.mock.calls[1][0]).not.toHaveProperty('caption');
    const shown = [...document.body.querySelectorAll('.q-notification')].map((element) => element.textContent ?? '');
    expect(shown.some((text) => text.includes('GetCredentials: database is locked'))).toBe(true);
    host.unmount();
  });
});
