// How long the journal keeps runs: the number of days the History page shows and saves. Runs older than that are
// removed by the back end when the program starts, so a value saved here takes effect at the next start.
import { computed, ref } from 'vue';
import { typedNumber } from '../useRoutinePage';
import { settle, type PageDeps } from '../pageDeps';

export const RETENTION_MIN_DAYS = 1;
export const RETENTION_MAX_DAYS = 3650;
export const RETENTION_MESSAGE = `Keep runs for a whole number of days from ${RETENTION_MIN_DAYS} to ${RETENTION_MAX_DAYS}`;

/** The field's rule: a whole number of days within the range the back end keeps. */
export function retentionRule(value: unknown): true | string {
  const ok = typeof value === 'number' && Number.isInteger(value) && value >= RETENTION_MIN_DAYS && value <= RETENTION_MAX_DAYS;
  return ok || RETENTION_MESSAGE;
}

export function useRunRetention(deps: Pick<PageDeps, 'bridge' | 'notify' | 'logFailure'>) {
  /** What the field holds: a number once something readable is typed, else null. */
  const retentionDays = ref<number | null>(null);
  /** The value the back end holds, once read. */
  const savedRetentionDays = ref<number | null>(null);
  const retentionSaving = ref(false);
  const retentionChanged = computed(() => retentionDays.value !== savedRetentionDays.value);

  function typeRetention(typed: string | number | null | undefined) {
    retentionDays.value = typedNumber(typed);
  }

  async function loadRetention(): Promise<void> {
    const outcome = await settle(deps, deps.bridge.call('GetRunRetentionDays'));
    if (!outcome.ok) {
      deps.notify('red', 'warning', outcome.error);
      return;
    }
    savedRetentionDays.value = outcome.value;
    retentionDays.value = outcome.value;
  }

  /** Saves the typed number of days; an invalid one is refused with the rule's message and not sent. */
  async function saveRetention(): Promise<boolean> {
    const days = retentionDays.value;
    const valid = retentionRule(days);
    if (valid !== true || days === null) {
      deps.notify('red', 'warning', valid === true ? RETENTION_MESSAGE : valid);
      return false;
    }
    if (retentionSaving.value) return false;
    retentionSaving.value = true;
    const outcome = await settle(deps, deps.bridge.call('SetRunRetentionDays', days));
    retentionSaving.value = false;
    if (!outcome.ok) {
      deps.notify('red', 'warning', outcome.error);
      return false;
    }
    savedRetentionDays.value = days;
    deps.notify('positive', 'check_circle', `Runs are kept for ${days} ${days === 1 ? 'day' : 'days'}`);
    return true;
  }

  return { retentionDays, savedRetentionDays, retentionSaving, retentionChanged, typeRetention, loadRetention, saveRetention };
}
