import { afterEach, describe, expect, it } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { defineComponent, h, ref } from 'vue';
import { QInput } from 'quasar';
import RecordFormDialog from './RecordFormDialog.vue';
import RecordDeleteDialog from './RecordDeleteDialog.vue';
import { confirmAction } from '../utils/feedback';

let wrapper: VueWrapper | undefined;

afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  document.body.innerHTML = '';
});

function button(label: string): HTMLButtonElement {
  const found = [...document.body.querySelectorAll('button')].find((b) => b.textContent?.trim().endsWith(label));
  if (!found) throw new Error(`no button "${label}" in ${document.body.innerHTML}`);
  return found;
}

async function click(label: string) {
  button(label).click();
  await flushPromises();
}

function pressEscape() {
  document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', keyCode: 27, bubbles: true }));
  document.body.dispatchEvent(new KeyboardEvent('keyup', { key: 'Escape', keyCode: 27, bubbles: true }));
}

// A page's add dialog: one required field.
function mountForm() {
  const open = ref(true);
  const name = ref('');
  const submitted: string[] = [];
  const cancelled: number[] = [];
  const Page = defineComponent(() => () =>
    h(
      RecordFormDialog,
      {
        modelValue: open.value,
        'onUpdate:modelValue': (value: boolean) => (open.value = value),
        icon: 'add',
        title: 'Add New Routine',
        submitLabel: 'Add Routine',
        submitIcon: 'add',
        onSubmit: () => submitted.push(name.value),
        onCancel: () => cancelled.push(1),
      },
      () =>
        h(QInput, {
          modelValue: name.value,
          'onUpdate:modelValue': (value: string | number | null) => (name.value = String(value ?? '')),
          label: 'Routine Name *',
          rules: [(value: string) => !!value || 'Enter a routine name'],
        }),
    ),
  );
  wrapper = mount(Page, { attachTo: document.body });
  return { open, name, submitted, cancelled };
}

describe('RecordFormDialog', () => {
  it('stops a submission whose rule fails and shows the rule message; submits once the rule passes', async () => {
    const form = mountForm();
    await flushPromises();
    await click('Add Routine');
    expect(form.submitted).toEqual([]);
    expect(document.body.textContent).toContain('Enter a routine name');

    form.name.value = 'Nightly load';
    await flushPromises();
    await click('Add Routine');
    expect(form.submitted).toEqual(['Nightly load']);
  });

  it('stays open on Escape; "Cancel" closes it without submitting and tells the page', async () => {
    const form = mountForm();
    await flushPromises();
    pressEscape();
    await flushPromises();
    expect(form.open.value).toBe(true);

    await click('Cancel');
    expect(form.open.value).toBe(false);
    expect(form.cancelled).toEqual([1]);
    expect(form.submitted).toEqual([]);
  });
});

describe('RecordDeleteDialog', () => {
  it('names the record, and only "Delete" confirms', async () => {
    const open = ref(true);
    const events: string[] = [];
    wrapper = mount(
      defineComponent(() => () =>
        h(RecordDeleteDialog, {
          modelValue: open.value,
          'onUpdate:modelValue': (value: boolean) => (open.value = value),
          question: 'Are you sure you want to delete this routine?',
          chipIcon: 'route',
          chipLabel: 'Nightly load',
          onConfirm: () => events.push('confirm'),
          onCancel: () => events.push('cancel'),
        }),
      ),
      { attachTo: document.body },
    );
    await flushPromises();
    const text = document.body.textContent ?? '';
    for (const part of ['Confirm Deletion', 'Are you sure you want to delete this routine?', 'Nightly load', 'This action cannot be undone.']) {
      expect(text).toContain(part);
    }
    await click('Delete');
    expect(events).toEqual(['confirm']);
    expect(open.value).toBe(true); // the page closes it once its call succeeded

    await click('Cancel');
    expect(events).toEqual(['confirm', 'cancel']);
    expect(open.value).toBe(false);
  });
});

describe('confirmAction', () => {
  // The dialog plugin needs an app with Quasar installed; a bare mounted component provides one.
  function mountHost() {
    wrapper = mount(defineComponent(() => () => h('div')), { attachTo: document.body });
  }

  it.each([
    ['OK', true],
    ['Cancel', false],
  ])('resolves %s as %s, and Escape does neither', async (label, expected) => {
    mountHost();
    const answer = confirmAction({ title: 'Confirm Production Push', message: 'Are you sure you want to push to production?' });
    await flushPromises();
    expect(document.body.textContent).toContain('Are you sure you want to push to production?');
    pressEscape();
    await flushPromises();
    expect(document.body.textContent).toContain('Confirm Production Push');
    await click(label);
    await expect(answer).resolves.toBe(expected);
  });
});
