import { describe, expect, it } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { h } from 'vue';
import type { QTableColumn } from 'quasar';
import RecordResultsCard from './RecordResultsCard.vue';

interface Routine extends Record<string, unknown> {
  id: number;
  name: string;
}

const rows: Routine[] = Array.from({ length: 12 }, (_, index) => ({ id: index + 1, name: `Routine ${String.fromCharCode(76 - index)}` }));
const columns: QTableColumn<Routine>[] = [
  { name: 'id', label: 'Routine Key', field: 'id', align: 'left', sortable: true },
  { name: 'name', label: 'Routine Name', field: 'name', align: 'center', sortable: true },
  { name: 'actions', label: 'Actions', field: 'id', align: 'center' },
];

describe('RecordResultsCard', () => {
  it('titles itself with the row count, pages by 10, sorts on a heading click and renders the actions per row', async () => {
    const wrapper = mount(RecordResultsCard<Routine>, {
      props: { title: 'Routines', rows, columns, rowKey: 'id' },
      slots: { actions: ({ row }: { row: Routine }) => h('button', { class: 'act' }, `edit ${row.id}`) },
    });
    expect(wrapper.find('[data-test="results-title"]').text()).toBe('Routines (12)');
    const keys = () => wrapper.findAll('tbody tr').map((tr) => tr.findAll('td')[0].text());
    expect(keys()).toEqual(['1', '2', '3', '4', '5', '6', '7', '8', '9', '10']);
    expect(wrapper.findAll('button.act').map((b) => b.text())[0]).toBe('edit 1');

    await wrapper.findAll('th').find((th) => th.text().includes('Routine Name'))!.trigger('click');
    await flushPromises();
    expect(keys()).toEqual(['12', '11', '10', '9', '8', '7', '6', '5', '4', '3']);
  });
});
