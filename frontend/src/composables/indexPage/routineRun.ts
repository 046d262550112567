// The routine mode's steps as the page runs them: each step's loaded rows, counts, results and panel state.
import { markRaw, shallowReactive } from 'vue';
import type { DataRow, DataSource, Routine, RoutineSequence, RowFinding } from '../../bridge/api';
import { PENDING_CHECK, type RowCheck } from '../rowCheck';
import type { SendPace } from '../sendPace';
import { createResultLog, type ResultLog } from './resultLog';

export interface StepRun {
  /** The step as the routine list delivered it. */
  readonly step: RoutineSequence;
  inputRows: readonly DataRow[];
  /** The step's workbook has been read (its summary shows from then on, even for an empty sheet). */
  loaded: boolean;
  records: number;
  success: number;
  errors: number;
  expanded: boolean;
  /** Grows in place; `version` goes up with every change so the table redraws. */
  readonly results: ResultLog;
  version: number;
  /** The pre-send check of `inputRows`. */
  check: RowCheck;
  /** What is wrong with the header of the step's workbook (asked for after the read; none until then). */
  headerFindings: readonly RowFinding[];
  /** Rows the last send left out for their errors. */
  skipped: number;
  /** The pace of the step's last send; made by its first send. */
  pace: SendPace | null;
}

/** A routine of the list with the run state of its steps, kept for as long as the routine stays listed. */
export interface RoutineRun {
  readonly id: number | null;
  readonly name: string;
  readonly routine: Routine;
  readonly steps: readonly StepRun[];
}

export function createStepRun(step: RoutineSequence): StepRun {
  return shallowReactive({
    step: markRaw(step),
    inputRows: markRaw([] as DataRow[]),
    loaded: false,
    records: 0,
    success: 0,
    errors: 0,
    expanded: step.expanded ?? false,
    results: createResultLog(),
    version: 0,
    check: PENDING_CHECK,
    headerFindings: markRaw([] as RowFinding[]),
    skipped: 0,
    pace: null,
  });
}

export function createRoutineRuns(routines: readonly Routine[] | null): RoutineRun[] {
  return (routines ?? []).map((routine) =>
    markRaw({
      id: routine.id,
      name: routine.name,
      routine: markRaw(routine),
      steps: (routine.routine_list ?? []).map(createStepRun),
    }),
  );
}

/** What a step's rows are sent to: only the data source's id and the step's title. */
export function stepDataSource(step: RoutineSequence): DataSource {
  return { id: step.data_source ?? 0, name: step.title };
}
