import { ref } from 'vue';
import { settle, type PageDeps } from './pageDeps';

/**
 * A record dialog's submit: its call runs with the submit button waiting, and a second submit meanwhile is
 * ignored. `save` tells whether the call succeeded (false also when another was running).
 */
export function useDialogSave(deps: Pick<PageDeps, 'logFailure'>) {
  const saving = ref(false);
  async function save(pending: () => Promise<unknown>): Promise<boolean> {
    if (saving.value) return false;
    saving.value = true;
    try {
      return (await settle(deps, pending())).ok;
    } finally {
      saving.value = false;
    }
  }
  return { saving, save };
}
