// Where the send pages' state lives. A page's state normally ends with the page, but a send belongs to the
// program: leaving the page while rows are going out must neither stop them nor lose their count. So a send
// page's composable runs in an effect scope of its own, outside the component, and is ended only when the page
// is left with no send running. Coming back during or after a send finds that same state, live.
//
// This is the smaller of the two sound designs: the rows, the pace of the send, the journal brackets and the
// stop flag already live in the composable, so keeping the composable keeps all of them; moving the send into a
// back-end job would mean a second send loop, a second stop and a progress protocol for the page to follow.
import { computed, effectScope, shallowReactive, type ComputedRef, type EffectScope } from 'vue';

/** How far a send has got, as the drawer shows it. */
export interface SendActivity {
  done: number;
  total: number;
}

interface Kept {
  scope: EffectScope;
  state: unknown;
  activity: ComputedRef<SendActivity | null>;
  /** Pages showing the state now (a second window on the same route would make two). */
  shown: number;
}

const kept = shallowReactive(new Map<string, Kept>());

/**
 * The state of the page at `path`: the one kept from an earlier visit, or a new one made by `make` in a scope
 * of its own. `activityOf` reads the running send from the state. Call `release` when the page goes away.
 */
export function keepPage<T>(
  path: string,
  make: () => T,
  activityOf: (state: T) => SendActivity | null,
): { state: T; release: () => void } {
  let entry = kept.get(path);
  if (!entry) {
    const scope = effectScope(true);
    const state = scope.run(make) as T;
    const activity = scope.run(() => computed(() => activityOf(state)))!;
    entry = { scope, state, activity, shown: 0 };
    kept.set(path, entry);
  }
  const mine = entry;
  mine.shown++;
  let released = false;
  return {
    state: mine.state as T,
    release() {
      if (released) return;
      released = true;
      mine.shown--;
      if (mine.shown === 0 && mine.activity.value === null) endKept(path, mine);
    },
  };
}

function endKept(path: string, entry: Kept): void {
  if (kept.get(path) === entry) kept.delete(path);
  entry.scope.stop();
}

/** The send running on the page at `path`, whether or not the page is shown; null when none runs. */
export function sendActivity(path: string): SendActivity | null {
  return kept.get(path)?.activity.value ?? null;
}

/** Every running send, by page path. */
export const runningSends = computed(() => {
  const running: { path: string; activity: SendActivity }[] = [];
  for (const [path, entry] of kept) {
    const activity = entry.activity.value;
    if (activity) running.push({ path, activity });
  }
  return running;
});

/** Ends every kept page (tests start from nothing). */
export function endKeptPages(): void {
  for (const [path, entry] of [...kept]) endKept(path, entry);
}
