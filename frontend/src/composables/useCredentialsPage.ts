// The credentials page: searching the stored Plex connections, adding, editing and deleting them, and refreshing a
// connection's catalogue of data sources. The page component only lays this out.
import { reactive, ref } from 'vue';
import type { Credential } from '../bridge/api';
import { settle, settleShown, type PageDeps } from './pageDeps';
import { useDialogSave } from './useDialogSave';

/** The kinds of connection, in the order the selects offer them. */
export const API_TYPES = ['Data Source', 'API'] as const;

/** A connection's secret field depends on its kind: the custom-field interface takes a key, not a login. */
export const usesApiKey = (apiType: string | null | undefined): boolean => apiType === 'API';

/** The new credential form; it has no key until the back end stores it. */
export type CredentialForm = Omit<Credential, 'id'> & {
  colo_name: string;
  user_name: string;
  password: string;
  api_key: string;
};

type Rule = (value: unknown) => true | string;

export const credentialRules: { apiType: Rule; name: Rule } = {
  apiType: (value) => (typeof value === 'string' && value !== '') || 'Select an API Type',
  name: (value) => (typeof value === 'string' && value !== '') || 'Enter a credential name',
};

function emptyForm(apiType: string | null): CredentialForm {
  return { name: '', colo_name: '', user_name: '', password: '', api_key: '', api_type: apiType };
}

export const CREDENTIAL_FAILURES = {
  search: 'The credentials could not be searched',
  add: 'The credential could not be added',
  update: 'The credential could not be updated',
  remove: 'The credential could not be deleted',
  refresh: (name: string) => `The data sources of ${name} could not be refreshed`,
} as const;

/** What a refresh that worked says. */
export function refreshedMessage(count: number, name: string): string {
  return `${count} data ${count === 1 ? 'source' : 'sources'} found for ${name}`;
}

export function useCredentialsPage(deps: PageDeps) {
  const searchName = ref<string | null>('');
  const searchApiType = ref<string | null>(null);
  // Deeply reactive on purpose: the edit dialog edits the table row itself, and the table shows each keystroke.
  // A credential list is short.
  const rows = ref<Credential[]>([]);
  const resultsShown = ref(false);
  const refreshRunning = ref(false);
  // "Data Source" only on opening: after a successful add or a "Cancel" the user picks the kind again.
  const newCredential = reactive<CredentialForm>(emptyForm('Data Source'));
  const selected = ref<Credential | null>(null);
  const addOpen = ref(false);
  const editOpen = ref(false);
  const deleteOpen = ref(false);
  const { saving, save } = useDialogSave(deps);

  function clearNewCredential() {
    Object.assign(newCredential, emptyForm(null));
  }

  async function search(): Promise<boolean> {
    resultsShown.value = false;
    rows.value = [];
    const outcome = await settleShown(
      deps,
      deps.bridge.call('GetCredentials', searchName.value || null, searchApiType.value || null),
      CREDENTIAL_FAILURES.search,
    );
    if (!outcome.ok) return false;
    if (Array.isArray(outcome.value)) rows.value = outcome.value;
    resultsShown.value = true;
    return true;
  }

  function openAdd() {
    addOpen.value = true;
  }

  async function add() {
    // Fields the chosen kind hides are sent as typed: switching the kind back and forth loses nothing.
    const record: CredentialForm = { ...newCredential };
    // The new record has no key yet; the back end assigns one and ignores any sent.
    if (!(await save(() => deps.bridge.call('CreateCredential', record as Credential), CREDENTIAL_FAILURES.add))) return;
    clearNewCredential();
    addOpen.value = false;
    await search();
  }

  function cancelAdd() {
    clearNewCredential();
    addOpen.value = false;
  }

  function openEdit(row: Credential) {
    selected.value = row;
    editOpen.value = true;
  }

  async function update() {
    const row = selected.value;
    if (!row) return;
    if (!(await save(() => deps.bridge.call('UpdateCredentials', row), CREDENTIAL_FAILURES.update))) return;
    // A list that cannot be shown again keeps the dialog open: closing it would hide that anything went wrong.
    if (!(await search())) return;
    editOpen.value = false;
  }

  /** Typed values stay in the table row until the next search; the stored credential is unchanged. */
  function cancelEdit() {
    editOpen.value = false;
  }

  function openDelete(row: Credential) {
    selected.value = row;
    deleteOpen.value = true;
  }

  async function remove() {
    const row = selected.value;
    if (!row) return;
    if (!(await save(() => deps.bridge.call('DeleteCredential', row.id ?? 0), CREDENTIAL_FAILURES.remove))) return;
    if (!(await search())) return;
    deleteOpen.value = false;
  }

  function cancelDelete() {
    deleteOpen.value = false;
  }

  /**
   * Fills the row's catalogue from Plex and says how many data sources it now holds. Row buttons stay usable
   * meanwhile, so refreshes may overlap; the busy state is one flag, and it ends when any of them ends.
   */
  async function refresh(row: Credential) {
    refreshRunning.value = true;
    try {
      const name = row.name ?? '';
      const synced = await settleShown(deps, deps.bridge.call('SyncMetaForCredential', row), CREDENTIAL_FAILURES.refresh(name));
      if (!synced.ok) return;
      const listed = await settle(deps, deps.bridge.call('GetDataSourcesForCredential', row.id ?? 0));
      // The refresh itself worked; a count that cannot be read is only left out.
      if (listed.ok) deps.notify('positive', 'check_circle', refreshedMessage(listed.value?.length ?? 0, name));
    } finally {
      refreshRunning.value = false;
    }
  }

  return {
    searchName,
    searchApiType,
    rows,
    resultsShown,
    refreshRunning,
    newCredential,
    selected,
    addOpen,
    editOpen,
    deleteOpen,
    saving,
    search,
    openAdd,
    add,
    cancelAdd,
    openEdit,
    update,
    cancelEdit,
    openDelete,
    remove,
    cancelDelete,
    refresh,
  };
}
