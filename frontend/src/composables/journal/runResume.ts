// "Resume" on the Run History page: a stopped or interrupted run continued by a new run that sends the rows it
// never sent, in order, by the back end's rules (GetRunResume says what would go out, ResumeRun opens the new
// run on record and hands over its rows). Rows whose outcome is unknown are listed in a dialog and sent only
// when the user ticks them in, since Plex may hold them already; a run for production asks the page's
// production question first.
import { ref, shallowRef } from 'vue';
import type { Credential, PlannedRow, ResumeOffer, ResumeStart, RunSummary } from '../../bridge/api';
import { CHUNK_SIZE } from '../customFieldsPage/chunkedSend';
import { productionQuestion } from '../productionQuestion';
import { PRODUCTION_TITLE } from '../useIndexPage';
import { settle, type PageDeps } from '../pageDeps';

/** The production question of a resume: what it sends, of what, with which credential. */
export function resumeQuestion(offered: ResumeOffer, includeUnknown: boolean) {
  const { run } = offered;
  const rows = offered.to_send_count + (includeUnknown ? (offered.unknown ?? []).length : 0);
  const what = run.data_source_name || run.routine_name || run.standard_object;
  return productionQuestion(PRODUCTION_TITLE, rows, what, run.credential_name);
}

/** Whether `run` can be resumed: it ended early and no run resumes it yet. */
export function canResume(run: RunSummary): boolean {
  return (run.state === 'stopped' || run.state === 'interrupted') && run.resumed_by === 0;
}

export function useRunResume(deps: PageDeps, afterResume: () => Promise<void>) {
  const { bridge } = deps;
  const offer = shallowRef<ResumeOffer | null>(null);
  const dialogOpen = ref(false);
  const includeUnknown = ref(false);
  const resuming = ref(false);
  /** Rows of the resume that went out so far, of `total`. */
  const done = ref(0);
  const total = ref(0);

  /** Reads what resuming `run` would send; shows the dialog when some rows' outcome is unknown. */
  async function ask(run: RunSummary): Promise<void> {
    if (resuming.value) return;
    const read = await settle(deps, bridge.call('GetRunResume', run.run_id));
    if (!read.ok) {
      deps.notify('red', 'warning', read.error);
      return;
    }
    // The back end sends an empty list as null.
    const unknown = read.value.unknown ?? [];
    offer.value = { ...read.value, unknown };
    includeUnknown.value = false;
    if (unknown.length > 0) dialogOpen.value = true;
    else await start();
  }

  function cancel(): void {
    dialogOpen.value = false;
    offer.value = null;
  }

  async function start(): Promise<void> {
    const offered = offer.value;
    dialogOpen.value = false;
    if (!offered || resuming.value) return;
    const production = offered.run.environment === 'Production';
    if (production && !(await deps.confirm(resumeQuestion(offered, includeUnknown.value)))) return;
    resuming.value = true;
    try {
      const opened = await settle(deps, bridge.call('ResumeRun', offered.run.run_id, includeUnknown.value));
      if (!opened.ok) {
        deps.notify('red', 'warning', opened.error);
        return;
      }
      done.value = 0;
      const resume = { ...opened.value, rows: opened.value.rows ?? [] };
      total.value = resume.rows.length;
      const completed = await sendAll(resume, production);
      await settle(deps, bridge.call('CloseRun', opened.value.run_id, !completed));
      if (completed) {
        deps.notify('green', 'check', `Run ${offered.run.run_id} resumed as run ${opened.value.run_id}`);
      } else {
        deps.notify('red', 'warning', `Run ${opened.value.run_id} stopped before its last row`);
      }
    } finally {
      resuming.value = false;
      offer.value = null;
      await afterResume();
    }
  }

  /** Sends the rows in order, as the page that opened the original would; false when a send was refused. */
  async function sendAll(resume: ResumeStart & { rows: PlannedRow[] }, production: boolean): Promise<boolean> {
    const { original, rows, credential } = resume;
    if (original.kind === 'custom fields' || original.standard_object !== '') {
      return sendCustomFields(credential, original.standard_object, rows, production);
    }
    const method = production ? 'SendTransactionToProduction' : 'SendTransactionToTest';
    let step = 0;
    for (const planned of rows) {
      if (planned.step > 0 && planned.step !== step) {
        step = planned.step;
        await settle(deps, bridge.call('SetRunStep', resume.run_id, step));
      }
      const source = { id: planned.data_source_id, name: planned.data_source_name };
      const sent = await settle(deps, bridge.call(method, planned.row, credential, source));
      if (!sent.ok) {
        deps.notify('red', 'warning', sent.error);
        return false;
      }
      done.value++;
    }
    return true;
  }

  async function sendCustomFields(credential: Credential, name: string, rows: readonly PlannedRow[], production: boolean) {
    const objects = await settle(deps, bridge.call('GetStandardObjects', credential.id ?? 0, production));
    const object = objects.ok ? objects.value?.find((candidate) => candidate.standardObjectName === name) : undefined;
    if (!object) {
      deps.notify('red', 'warning', `The standard object "${name}" could not be read from Plex`);
      return false;
    }
    const method = production ? 'SendCustomFieldChunkToProduction' : 'SendCustomFieldChunkToTest';
    const data = rows.map((planned) => planned.row);
    for (let start = 0; start < data.length; start += CHUNK_SIZE) {
      const chunk = data.slice(start, start + CHUNK_SIZE);
      const sent = await settle(deps, bridge.call(method, credential, chunk, object));
      if (!sent.ok) return false;
      done.value += chunk.length;
    }
    return true;
  }

  return { offer, dialogOpen, includeUnknown, resuming, done, total, ask, start, cancel };
}

/**
 * A run and the runs linked to it by resumes, first to last, with their counts together: the rows the first was
 * opened to send, and the successes and errors of all of them (a resume sends only rows that never went out,
 * so no row is counted twice). Null for a run that is not linked, or whose partners are not in `runs`.
 */
export function pairCounts(runs: readonly RunSummary[], run: RunSummary) {
  const byId = new Map(runs.map((listed) => [listed.run_id, listed]));
  byId.set(run.run_id, run);
  let first = run;
  while (first.resumes_run && byId.has(first.resumes_run)) first = byId.get(first.resumes_run)!;
  const chain = [first];
  while (chain.at(-1)!.resumed_by && byId.has(chain.at(-1)!.resumed_by)) chain.push(byId.get(chain.at(-1)!.resumed_by)!);
  if (chain.length < 2) return null;
  return {
    runIds: chain.map((linked) => linked.run_id),
    rows: first.row_count,
    success: chain.reduce((sum, linked) => sum + linked.success_count, 0),
    errors: chain.reduce((sum, linked) => sum + linked.error_count, 0),
  };
}
