// What each send page tells the load journal about the run it opens.
import type { Credential, DataSource, RunKind, RunOpening } from '../../bridge/api';
import type { RoutineRun } from '../indexPage/routineRun';

export function dataSourceOpening(
  kind: Extract<RunKind, 'data source' | 'test send'>,
  credential: Credential,
  source: DataSource,
  production: boolean,
  rowCount: number,
): RunOpening {
  return {
    kind,
    credential_key: credential.id ?? 0,
    production,
    data_source_id: source.id,
    data_source_name: source.name,
    row_count: rowCount,
  };
}

/** Steps are numbered by their position in the routine, which is what the history shows them by. */
export function routineOpening(credential: Credential, routine: RoutineRun, production: boolean): RunOpening {
  const steps = routine.steps.map((stepRun, index) => ({
    order: index + 1,
    title: stepRun.step.title,
    data_source: stepRun.step.data_source ?? 0,
    row_count: stepRun.inputRows.length,
  }));
  return {
    kind: 'routine',
    credential_key: credential.id ?? 0,
    production,
    routine_id: routine.id ?? 0,
    routine_name: routine.name,
    steps,
    row_count: steps.reduce((sum, step) => sum + step.row_count, 0),
  };
}

export function customFieldOpening(
  kind: Extract<RunKind, 'custom fields' | 'test send'>,
  credential: Credential,
  standardObject: string,
  production: boolean,
  rowCount: number,
): RunOpening {
  return { kind, credential_key: credential.id ?? 0, production, standard_object: standardObject, row_count: rowCount };
}
