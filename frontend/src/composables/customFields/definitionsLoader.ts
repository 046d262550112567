// Field definitions of the chosen object, asked for again when Plex answers with nothing: a standard object's
// definitions are read right after it is chosen, when a cold Connect service often fails the first request.
import { shallowRef, ref } from 'vue';
import type { FieldDefinition } from '../../bridge/api';
import { settle, type PageDeps } from '../pageDeps';

export const MAX_DEFINITION_ATTEMPTS = 3;
const FIRST_RETRY_WAIT_MS = 500;
export const NO_DEFINITIONS = 'No field definitions returned';

export interface DefinitionsRequest {
  credentialId: number;
  objectName: string;
  production: boolean;
}

export function createDefinitionsLoader(deps: PageDeps, onLoaded: () => void) {
  const definitions = shallowRef<readonly FieldDefinition[]>([]);
  const loading = ref(false);
  const error = ref<string | null>(null);
  /** Attempts made by the load under way or the last one. */
  const attempts = ref(0);
  // Raised by every load and every change of what is chosen, so an answer for an earlier choice is dropped.
  let generation = 0;

  /** Forgets the definitions and any load under way. */
  function reset(): void {
    generation++;
    definitions.value = [];
    error.value = null;
    loading.value = false;
    attempts.value = 0;
  }

  async function load(request: DefinitionsRequest | null): Promise<void> {
    if (!request) {
      definitions.value = [];
      return;
    }
    const mine = ++generation;
    const stale = () => mine !== generation;
    loading.value = true;
    error.value = null;
    attempts.value = 0;
    let failure = '';
    for (;;) {
      const outcome = await settle(
        deps,
        deps.bridge.call('GetFieldDefinitions', request.credentialId, request.objectName, request.production),
      );
      if (stale()) return;
      if (outcome.ok && outcome.value && outcome.value.length > 0) {
        definitions.value = outcome.value;
        loading.value = false;
        onLoaded();
        return;
      }
      // Connect's refusals reach the page as an empty answer (the back end logs their cause).
      failure = outcome.ok ? NO_DEFINITIONS : outcome.error;
      attempts.value++;
      if (attempts.value >= MAX_DEFINITION_ATTEMPTS) break;
      await deps.wait(FIRST_RETRY_WAIT_MS * 2 ** (attempts.value - 1));
      if (stale()) return;
    }
    loading.value = false;
    error.value = failure;
    deps.notify('red', 'warning', `Failed loading field definitions after ${attempts.value} attempts.`, failure);
  }

  return { definitions, loading, error, attempts, load, reset };
}
