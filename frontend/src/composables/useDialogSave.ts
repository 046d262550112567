import { ref } from 'vue';
import { settleShown, type PageDeps } from './pageDeps';

/**
 * A record dialog's submit: its call runs with the submit button waiting, and a second submit meanwhile is
 * ignored. `save` tells whether the call succeeded (false also when another was running); a failure is shown
 * with `failure` and its cause.
 */
export function useDialogSave(deps: Pick<PageDeps, 'logFailure' | 'notify'>) {
  const saving = ref(false);
  async function save(pending: () => Promise<unknown>, failure: string): Promise<boolean> {
    if (saving.value) return false;
    saving.value = true;
    try {
      return (await settleShown(deps, pending(), failure)).ok;
    } finally {
      saving.value = false;
    }
  }
  return { saving, save };
}
