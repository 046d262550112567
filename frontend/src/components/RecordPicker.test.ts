import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { nextTick } from 'vue';
import RecordPicker from './RecordPicker.vue';

interface Credential {
  id: number;
  name: string;
}

const credentials: Credential[] = [
  { id: 1, name: 'Northwind PROD' },
  { id: 2, name: 'northwind test' },
  { id: 3, name: 'Acme' },
];

let wrapper: VueWrapper | undefined;

// What the picker hands its drop-down to list (the drop-down virtualises its rows, which need a real layout).
function shownLabels(): string[] {
  const select = wrapper!.findComponent({ name: 'QSelect' });
  return (select.props('options') as Credential[]).map((option) => option.name);
}

async function settle() {
  await flushPromises();
  await nextTick();
}

describe('RecordPicker', () => {

  beforeEach(() => {
    vi.useFakeTimers();
  });

  afterEach(() => {
    wrapper?.unmount();
    wrapper = undefined;
    document.body.innerHTML = '';
    vi.useRealTimers();
  });

  function mountPicker(modelValue: Credential | null = null) {
    wrapper = mount(RecordPicker<Credential>, {
      attachTo: document.body,
      props: {
        label: 'PCN',
        options: credentials,
        optionLabel: 'name',
        optionValue: 'id',
        modelValue,
        'onUpdate:modelValue': (value: Credential | null) => wrapper!.setProps({ modelValue: value }),
      },
    });
    return wrapper;
  }

  async function type(text: string) {
    await wrapper!.find('input').setValue(text);
    await settle();
  }

  it('lists every option when opened with nothing typed', async () => {
    mountPicker();
    await wrapper!.find('.q-field__control').trigger('click');
    await settle();
    vi.runAllTimers();
    await settle();
    expect(shownLabels()).toEqual(['Northwind PROD', 'northwind test', 'Acme']);
  });

  it('filters 200 ms after the last keystroke, by lower-cased label', async () => {
    mountPicker();
    await type('N');
    await type('NORTHWIND');
    vi.advanceTimersByTime(199);
    await settle();
    expect(shownLabels()).toEqual([]);

    vi.advanceTimersByTime(1);
    await settle();
    expect(shownLabels()).toEqual(['Northwind PROD', 'northwind test']);
    expect(document.body.querySelector('.q-menu')?.getAttribute('style')).toContain('max-height: 300px');

    await type('prod');
    vi.advanceTimersByTime(200);
    await settle();
    expect(shownLabels()).toEqual(['Northwind PROD']);
  });

  it('shows options that arrive while its menu is open, filtered by what was typed', async () => {
    mountPicker();
    await wrapper!.setProps({ options: [] });
    await type('north');
    vi.advanceTimersByTime(200);
    await settle();
    expect(shownLabels()).toEqual([]);

    await wrapper!.setProps({ options: credentials });
    await settle();
    expect(shownLabels()).toEqual(['Northwind PROD', 'northwind test']);
  });

  it('shows a selection box once a value is chosen, whose close button brings the picker back', async () => {
    mountPicker(credentials[2]);
    await settle();
    const box = wrapper!.find('[data-test="selection-box"]');
    expect(box.text()).toContain('PCN');
    expect(box.text()).toContain('Acme');
    expect(wrapper!.find('input').exists()).toBe(false);

    await box.find('button').trigger('click');
    await settle();
    expect(wrapper!.emitted('update:modelValue')?.at(-1)).toEqual([null]);
    expect(wrapper!.find('[data-test="selection-box"]').exists()).toBe(false);
    expect(wrapper!.find('input').exists()).toBe(true);
  });
});
