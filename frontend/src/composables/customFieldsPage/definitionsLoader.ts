// Field definitions of the chosen object, asked for again when Plex answers with nothing: a standard object's
// definitions are read right after it is chosen, when a cold Connect service often fails the first request.
import { shallowRef, ref } from 'vue';
import type { FieldDefinition } from '../../bridge/api';
import type { Events } from '../../bridge/api';
import { settle, type PageDeps } from '../pageDeps';
import { useBridgeEvent } from '../useBridgeEvent';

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
  /** What is being loaded, and why its last attempt answered nothing when the back end said so. */
  let current: DefinitionsRequest | null = null;
  let cause: Events['FieldDefinitionsError'] | null = null;

  // The answer of a failed attempt is null; its cause follows beside it, before the wait for the next attempt
  // is over. A refused key ends the load: asking again with the same key cannot help.
  useBridgeEvent(deps.bridge, 'FieldDefinitionsError', (event) => {
    if (current && event.credential_id === current.credentialId && event.standard_object_name === current.objectName) {
      cause = event;
    }
  });
  const refused = () => cause?.refused === true;

  /** Forgets the definitions and any load under way. */
  function reset(): void {
    generation++;
    current = null;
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
    current = request;
    loading.value = true;
    error.value = null;
    attempts.value = 0;
    let failure = '';
    for (;;) {
      cause = null;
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
      const why = () => (outcome.ok ? (cause?.error ?? NO_DEFINITIONS) : outcome.error);
      failure = why();
      attempts.value++;
      if (refused() || attempts.value >= MAX_DEFINITION_ATTEMPTS) break;
      await deps.wait(FIRST_RETRY_WAIT_MS * 2 ** (attempts.value - 1));
      if (stale()) return;
      failure = why();
      if (refused()) break;
    }
    loading.value = false;
    error.value = failure;
    const tries = `${attempts.value} ${attempts.value === 1 ? 'attempt' : 'attempts'}`;
    deps.notify('red', 'warning', `Failed loading field definitions after ${tries}.`, failure);
  }

  return { definitions, loading, error, attempts, load, reset };
}
