// The catalogue a step's data source is picked from: the "Data Source" credentials, and the data sources the
// chosen one may call (its catalogue, filled by a refresh on the credentials page), shown by name and id so a
// step's "Data Source ID" no longer has to be known by heart.
import { shallowRef } from 'vue';
import type { Credential, DataSource } from '../../bridge/api';
import { settleShown, type PageDeps } from '../pageDeps';

export const CATALOGUE_FAILURES = {
  credentials: 'The credentials could not be loaded',
  sources: (name: string) => `The data sources of ${name} could not be loaded`,
} as const;

/** How a data source reads in the picker: "Part_Add (4410)". */
export const sourceLabel = (source: DataSource) => `${source.name ?? ''} (${source.id})`;

export function createStepCatalogue(deps: Pick<PageDeps, 'bridge' | 'notify' | 'logFailure'>) {
  const credentials = shallowRef<readonly Credential[]>([]);
  const credential = shallowRef<Credential | null>(null);
  const sources = shallowRef<readonly DataSource[]>([]);
  // Only the answer for the credential still chosen counts.
  let request = 0;

  async function open(): Promise<void> {
    const outcome = await settleShown(deps, deps.bridge.call('GetCredentialsList', 'Data Source'), CATALOGUE_FAILURES.credentials);
    if (outcome.ok) credentials.value = outcome.value ?? [];
  }

  async function choose(next: Credential | null): Promise<void> {
    credential.value = next;
    sources.value = [];
    const mine = ++request;
    if (!next || next.id === null || next.id === undefined) return;
    const outcome = await settleShown(
      deps,
      deps.bridge.call('GetDataSourcesForCredential', next.id),
      CATALOGUE_FAILURES.sources(next.name ?? ''),
    );
    if (outcome.ok && mine === request) sources.value = outcome.value ?? [];
  }

  /** The listed data source with `id`, if any: what the picker shows for an id typed or picked. */
  function sourceWithId(id: number | null | undefined): DataSource | null {
    return sources.value.find((source) => source.id === id) ?? null;
  }

  return { credentials, credential, sources, open, choose, sourceWithId };
}

export type StepCatalogue = ReturnType<typeof createStepCatalogue>;
