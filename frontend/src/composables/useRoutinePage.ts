// The routines page: searching routines, adding, editing and deleting them and their steps, and moving a routine
// in and out of a file. The page component only lays this out.
import { reactive, ref } from 'vue';
import type { Routine, RoutineSequence } from '../bridge/api';
import { settleSaved, settleShown, type PageDeps } from './pageDeps';
import { useDialogSave } from './useDialogSave';
import { createStepCatalogue } from './routinePage/stepCatalogue';

type Rule = (value: unknown) => true | string;

const filled = (value: unknown) => typeof value === 'string' && value !== '';
const positive = (value: unknown) => typeof value === 'number' && Number.isFinite(value) && value > 0;

export const routineRules: { name: Rule } = {
  name: (value) => filled(value) || 'Enter a routine name',
};

export const stepRules: { title: Rule; order: Rule; dataSource: Rule } = {
  title: (value) => filled(value) || 'Enter a Sequence Title',
  order: (value) => positive(value) || 'Enter a Sequence Order',
  dataSource: (value) => positive(value) || 'Enter a Sequence Data Source',
};

/**
 * What a number field holds once something is typed: a number when the text reads as one, else null, which the
 * number rules refuse. (A browser's number input hands over an empty text for anything it cannot read.)
 */
export function typedNumber(value: string | number | null | undefined): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (value === null || value === undefined || value.trim() === '') return null;
  const number = Number(value);
  return Number.isFinite(number) ? number : null;
}

function emptyRoutine(): Routine {
  return { id: null, name: '', description: '', routines_remote_id: null };
}

function emptyStep(): RoutineSequence {
  return { id: null, routine_id: null, order: 0, data_source: null, title: '', description: '' };
}

export const ROUTINE_FAILURES = {
  search: 'The routines could not be searched',
  steps: 'The routine\'s sequences could not be loaded',
  addRoutine: 'The routine could not be added',
  updateRoutine: 'The routine could not be updated',
  deleteRoutine: 'The routine could not be deleted',
  addStep: 'The sequence could not be added',
  updateStep: 'The sequence could not be updated',
  deleteStep: 'The sequence could not be deleted',
  exportRoutine: 'The routine could not be exported',
  importRoutine: 'The routine file could not be imported',
} as const;

export function useRoutinePage(deps: PageDeps) {
  const searchName = ref<string | null>('');
  // Deeply reactive on purpose: the edit dialogs edit the table rows themselves and the tables show each keystroke.
  const rows = ref<Routine[]>([]);
  const resultsShown = ref(false);
  const newRoutine = reactive<Routine>(emptyRoutine());
  const selectedRoutine = ref<Routine | null>(null);
  const steps = ref<RoutineSequence[]>([]);
  const newStep = reactive<RoutineSequence>(emptyStep());
  const selectedStep = ref<RoutineSequence | null>(null);
  const addRoutineOpen = ref(false);
  const editRoutineOpen = ref(false);
  const deleteRoutineOpen = ref(false);
  const addStepOpen = ref(false);
  const editStepOpen = ref(false);
  const deleteStepOpen = ref(false);
  const { saving, save } = useDialogSave(deps);
  /** What the step dialogs pick a data source from; loaded when a step dialog shows. */
  const catalogue = createStepCatalogue(deps);

  const routineId = () => selectedRoutine.value?.id ?? 0;

  async function search(): Promise<boolean> {
    resultsShown.value = false;
    rows.value = [];
    const outcome = await settleShown(
      deps,
      deps.bridge.call('GetRoutineByName', searchName.value || null),
      ROUTINE_FAILURES.search,
    );
    if (!outcome.ok) return false;
    if (Array.isArray(outcome.value)) rows.value = outcome.value;
    resultsShown.value = true;
    return true;
  }

  async function loadSteps(): Promise<boolean> {
    steps.value = [];
    const outcome = await settleShown(deps, deps.bridge.call('GetAllRoutineSequences', routineId()), ROUTINE_FAILURES.steps);
    if (!outcome.ok) return false;
    if (Array.isArray(outcome.value)) steps.value = outcome.value;
    resultsShown.value = true;
    return true;
  }

  function openAddRoutine() {
    addRoutineOpen.value = true;
  }

  async function addRoutine() {
    const routine = { ...newRoutine };
    if (!(await save(() => deps.bridge.call('AddRoutine', routine), ROUTINE_FAILURES.addRoutine))) return;
    Object.assign(newRoutine, emptyRoutine());
    addRoutineOpen.value = false;
    await search();
  }

  function cancelAddRoutine() {
    Object.assign(newRoutine, emptyRoutine());
    addRoutineOpen.value = false;
  }

  async function openEditRoutine(row: Routine) {
    selectedRoutine.value = row;
    if (!(await loadSteps())) return;
    editRoutineOpen.value = true;
  }

  /** The routines table is not searched again: it already shows the edited row. */
  async function updateRoutine() {
    const routine = selectedRoutine.value;
    if (!routine) return;
    if (!(await save(() => deps.bridge.call('UpdateRoutine', routine), ROUTINE_FAILURES.updateRoutine))) return;
    if (!(await loadSteps())) return;
    editRoutineOpen.value = false;
  }

  /** Typed values stay in the routines table until the next search; the stored routine is unchanged. */
  function cancelEditRoutine() {
    editRoutineOpen.value = false;
    selectedRoutine.value = null;
  }

  /** Writes the stored routine and steps: what is typed in the dialog and not yet saved is not in the file. */
  async function exportRoutine() {
    await settleSaved(deps, deps.bridge.call('ExportRoutineSequence', routineId()), ROUTINE_FAILURES.exportRoutine);
  }

  function openDeleteRoutine(row: Routine) {
    selectedRoutine.value = row;
    deleteRoutineOpen.value = true;
  }

  async function deleteRoutine() {
    const id = routineId();
    if (!(await save(() => deps.bridge.call('DeleteRoutine', id), ROUTINE_FAILURES.deleteRoutine))) return;
    // A list that cannot be shown again keeps the dialog open: closing it would hide that anything went wrong.
    if (!(await search())) return;
    deleteRoutineOpen.value = false;
  }

  function cancelDeleteRoutine() {
    deleteRoutineOpen.value = false;
  }

  function openAddStep() {
    addStepOpen.value = true;
  }

  async function addStep() {
    newStep.routine_id = routineId();
    const step = { ...newStep };
    if (!(await save(() => deps.bridge.call('AddSequence', step), ROUTINE_FAILURES.addStep))) return;
    Object.assign(newStep, emptyStep());
    addStepOpen.value = false;
    await loadSteps();
  }

  function cancelAddStep() {
    addStepOpen.value = false;
  }

  function openEditStep(step: RoutineSequence) {
    selectedStep.value = step;
    editStepOpen.value = true;
  }

  async function updateStep() {
    const step = selectedStep.value;
    if (!step) return;
    if (!(await save(() => deps.bridge.call('EditSequence', step), ROUTINE_FAILURES.updateStep))) return;
    selectedStep.value = null;
    editStepOpen.value = false;
    await loadSteps();
  }

  /** Typed values stay in the steps table until the steps are loaded again. */
  function cancelEditStep() {
    editStepOpen.value = false;
  }

  function openDeleteStep(step: RoutineSequence) {
    selectedStep.value = step;
    deleteStepOpen.value = true;
  }

  async function deleteStep() {
    const id = selectedStep.value?.id ?? 0;
    if (!(await save(() => deps.bridge.call('DeleteRoutineSequence', id), ROUTINE_FAILURES.deleteStep))) return;
    if (!(await loadSteps())) return;
    deleteStepOpen.value = false;
  }

  function cancelDeleteStep() {
    deleteStepOpen.value = false;
  }

  /** The back end asks for the file and stores what it holds; a cancelled or failed import lists nothing anew. */
  async function importRoutine() {
    const imported = await settleShown(deps, deps.bridge.call('ImportRoutineSequence', null), ROUTINE_FAILURES.importRoutine);
    if (!imported.ok) return;
    await search();
  }

  return {
    searchName,
    rows,
    resultsShown,
    newRoutine,
    selectedRoutine,
    steps,
    newStep,
    selectedStep,
    addRoutineOpen,
    editRoutineOpen,
    deleteRoutineOpen,
    addStepOpen,
    editStepOpen,
    deleteStepOpen,
    saving,
    catalogue,
    search,
    loadSteps,
    openAddRoutine,
    addRoutine,
    cancelAddRoutine,
    openEditRoutine,
    updateRoutine,
    cancelEditRoutine,
    exportRoutine,
    openDeleteRoutine,
    deleteRoutine,
    cancelDeleteRoutine,
    openAddStep,
    addStep,
    cancelAddStep,
    openEditStep,
    updateStep,
    cancelEditStep,
    openDeleteStep,
    deleteStep,
    cancelDeleteStep,
    importRoutine,
  };
}
