// Every exported method of the back end with its argument and result types, and the records they carry in
// their JSON form. Pages reach the back end only through `Bridge`, so a wrong method name, a missing
// argument or arguments in the wrong order fail the type check instead of failing at run time.
//
// Lists written by the back end are null when empty; results that "may be null" say so.

/** A stored Plex connection. Colo name and API key are left out of the back end's answers when empty. */
export interface Credential {
  id: number | null;
  name: string;
  colo_name?: string;
  user_name?: string;
  password?: string;
  api_key?: string;
  api_type: string | null;
}

/** One field of a data source, or one cell of a row ("field_value"). */
export interface DatasourceField {
  column_number: number;
  name: string;
  type: string;
  required: boolean;
  nullable: boolean;
  field_value?: string;
}

export interface DataSource {
  stored_data_source_id?: number;
  id: number;
  name: string;
  description?: string;
  inputs?: DatasourceField[] | null;
  outputs?: DatasourceField[] | null;
  columns?: DatasourceField[] | null;
}

export interface DataRow {
  row_id: number;
  inputs: DatasourceField[] | null;
  outputs?: DatasourceField[] | null;
  columns?: DatasourceField[] | null;
}

/** The outcome of sending one row; "result" is Plex's answer, its error body, or {"msg_error": …}. */
export interface SendResult {
  input_row: DataRow;
  sent: boolean;
  result: Record<string, unknown> | null;
}

export interface ResultDownload {
  row_id: number;
  input_row: DatasourceField[] | null;
  sent: boolean;
  outputs: DatasourceField[] | null;
  output_rows: string;
  transaction_no: number;
}

export interface RoutineSequence {
  id: number | null;
  routine_id: number | null;
  routine_remote_id?: number | null;
  order: number | null;
  expanded?: boolean;
  data_source: number | null;
  title: string;
  description: string;
  enabled?: boolean;
  input_data?: DataRow[] | null;
  output_date?: ResultDownload[] | null;
  template?: DataSource | null;
}

export interface Routine {
  id: number | null;
  name: string;
  description: string;
  routines_remote_id: number | null;
  /** Null unless the steps were read. */
  routine_list?: RoutineSequence[] | null;
}

export interface RecordIdentifierKey {
  IdentityName: string;
  IdentityType: string;
}

export interface StandardObject {
  standardObjectName: string;
  standardObjectLabel?: string;
  tableName?: string;
  recordIdentifiers?: { keyCount: number; keys: RecordIdentifierKey[] | null } | null;
}

export interface FieldConstraints {
  unique: boolean;
  required: boolean;
  allowedValues: string[] | null;
  maximumLength: number | null;
}

export interface FieldDefinition {
  standardObjectName: string;
  fieldTypeName: string;
  fieldName: string;
  fieldLabel?: string;
  description: string;
  constraints: FieldConstraints | null;
}

/** What the pre-send check found in one loaded row; "field" is empty when it concerns the whole row. */
export interface RowFinding {
  row_id: number;
  field: string;
  severity: 'error' | 'warning';
  message: string;
}

/** One step of a routine run as the load journal keeps it. */
/** The current values of a record's custom fields, as Plex Connect answers them. */
export interface CustomFieldsGet {
  standardObjectName: string;
  recordIdentifiers: Record<string, unknown>;
  customFields: Record<string, unknown>;
}

export interface RunStep {
  order: number;
  title: string;
  data_source: number;
  row_count: number;
  file_name?: string;
}

export type RunKind = 'data source' | 'routine' | 'custom fields' | 'test send';
export type RunState = 'running' | 'finished' | 'stopped' | 'interrupted';
export type RunRowState = 'sending' | 'answered' | 'not sent' | 'outcome unknown' | 'skipped';

/** What a page tells the load journal when it opens a run around its sends. */
export interface RunOpening {
  kind: RunKind;
  credential_key: number;
  production: boolean;
  data_source_id?: number;
  data_source_name?: string;
  routine_id?: number;
  routine_name?: string;
  steps?: RunStep[] | null;
  standard_object?: string;
  row_count: number;
}

/** A run of the load journal. Times are milliseconds since 1970 (UTC); ended_at is 0 while running. */
export interface RunSummary {
  run_id: number;
  kind: RunKind;
  state: RunState;
  started_at: number;
  ended_at: number;
  credential_key: number;
  credential_name: string;
  colo_name: string;
  environment: 'Test' | 'Production';
  data_source_id: number;
  data_source_name: string;
  routine_id: number;
  routine_name: string;
  steps: RunStep[] | null;
  standard_object: string;
  workbook_file: string;
  row_count: number;
  success_count: number;
  error_count: number;
  unknown_count: number;
  recorded_count: number;
  /** Where the run was started: the window or quelvorin-run. */
  started_from: 'window' | 'command line';
  /** The run this one resumes, and the run that resumes this one; 0 for none. */
  resumes_run: number;
  resumed_by: number;
  /** Rows the run left out (template rows, rows with errors the user skipped), on record as skipped. */
  skipped_count: number;
}

/** A row a run was opened to send: its place (from 1), routine step (0 outside routines) and data source. */
export interface PlannedRow {
  position: number;
  step: number;
  data_source_id: number;
  data_source_name: string;
  row: DataRow;
}

/** A row a run leaves out, under its routine step (0 outside routines), with why in the page's words. */
export interface SkippedRow {
  step: number;
  row: DataRow;
  reason: string;
}

/** What resuming a run would send: how many rows, and the rows of unknown outcome it leaves out unless asked. */
export interface ResumeOffer {
  run: RunSummary;
  to_send_count: number;
  /** null when none (the back end sends an empty list as null). */
  unknown: PlannedRow[] | null;
}

/** The run opened to resume `original`, the rows it is to send, in order, and the credential they go with. */
export interface ResumeStart {
  run_id: number;
  original: RunSummary;
  rows: PlannedRow[] | null;
  credential: Credential;
}

/** One row of a run; "answer" is the result object the send returned (null when none). */
export interface RunRow {
  seq: number;
  step: number;
  row_id: number;
  input_row: DataRow;
  request_body: string;
  state: RunRowState;
  outcome: '' | 'success' | 'error' | 'unknown' | 'skipped';
  sent: boolean;
  answer: Record<string, unknown> | null;
  error_text: string;
  sent_at: number;
  answered_at: number;
}

export interface RunFilter {
  environment: string | null;
  kind: string | null;
  name: string | null;
}

/** A row of a result table: column name → value of any JSON type. */
export type ResultRow = Record<string, unknown>;

/** Each method: its positional arguments and what it resolves with. */
export interface Methods {
  GetCredentials: { args: [name: string | null, apiType: string | null]; result: Credential[] | null };
  CreateCredential: { args: [credential: Credential]; result: number };
  UpdateCredentials: { args: [credential: Credential]; result: void };
  DeleteCredential: { args: [id: number]; result: void };
  SyncMetaForCredential: { args: [credential: Credential]; result: void };
  GetCredentialsList: { args: [apiType: string]; result: Credential[] | null };
  GetDataSourcesForCredential: { args: [credentialId: number]; result: DataSource[] | null };
  GetDataSourceList: { args: [credential: Credential]; result: DataSource[] | null };
  GetDataSourceMetaData: { args: [credentialId: number, dataSourceId: number]; result: DataSource | null };
  /** Each save answers the path it wrote ("" when nothing was written). */
  CreateTemplateExcelFile: { args: [dataSource: DataSource]; result: SavedPath };
  ReadExcelFile: { args: [credential: Credential, dataSource: DataSource]; result: DataRow[] | null };
  ReadExcelFileRoutine: { args: [credential: Credential, dataSourceId: number]; result: DataRow[] | null };
  SendTransactionToTest: { args: [row: DataRow, credential: Credential, dataSource: DataSource]; result: SendResult | null };
  SendTransactionToProduction: {
    args: [row: DataRow, credential: Credential, dataSource: DataSource];
    result: SendResult | null;
  };
  GenerateResultExcelFile: { args: [columns: readonly string[], rows: readonly ResultRow[]]; result: SavedPath };
  /** Shows the folder of a file one of the saves wrote; any other path is refused. Only in the desktop window. */
  OpenSavedFolder: { args: [path: string]; result: void };
  /** A desktop notification, raised by the window only while it is not in front. Only in the desktop window. */
  ShowDesktopNotice: { args: [title: string, body: string]; result: void };
  GetRoutineList: { args: [credentialId: number]; result: Routine[] | null };
  GetRoutineByName: { args: [name: string | null]; result: Routine[] | null };
  AddRoutine: { args: [routine: Routine]; result: number };
  UpdateRoutine: { args: [routine: Routine]; result: void };
  DeleteRoutine: { args: [id: number]; result: void };
  GetAllRoutineSequences: { args: [routineId: number]; result: RoutineSequence[] | null };
  AddSequence: { args: [step: RoutineSequence]; result: number };
  EditSequence: { args: [step: RoutineSequence]; result: number };
  DeleteRoutineSequence: { args: [id: number]; result: void };
  ExportRoutineSequence: { args: [routineId: number]; result: SavedPath };
  ImportRoutineSequence: { args: [unused: null]; result: void };
  GetStandardObjects: { args: [credentialId: number, production: boolean]; result: StandardObject[] | null };
  GetFieldDefinitions: {
    args: [credentialId: number, standardObjectName: string, production: boolean];
    result: FieldDefinition[] | null;
  };
  CreateCustomFieldsTemplateExcelFile: {
    args: [object: StandardObject, definitions: readonly FieldDefinition[]];
    result: SavedPath;
  };
  ReadCustomExcelFile: {
    args: [object: StandardObject, definitions: readonly FieldDefinition[]];
    result: DataRow[] | null;
  };
  GetCurrentCustomFieldValues: {
    args: [credential: Credential, production: boolean, row: DataRow, object: StandardObject];
    result: CustomFieldsGet[] | null;
  };
  GetChunkCurrentCustomFieldValues: {
    args: [credential: Credential, production: boolean, rows: readonly DataRow[], object: StandardObject];
    result: CustomFieldsGet[] | null;
  };
  GetMissingCurrentFieldData: {
    args: [credential: Credential, production: boolean, row: DataRow, object: StandardObject];
    result: DataRow | null;
  };
  GetMissingChunkCurrentFieldData: {
    args: [credential: Credential, production: boolean, rows: readonly DataRow[], object: StandardObject];
    result: DataRow[] | null;
  };
  SendCustomFieldToTest: { args: [credential: Credential, row: DataRow, object: StandardObject]; result: SendResult };
  SendCustomFieldToProduction: {
    args: [credential: Credential, row: DataRow, object: StandardObject];
    result: SendResult;
  };
  SendCustomFieldChunkToTest: {
    args: [credential: Credential, rows: readonly DataRow[], object: StandardObject];
    result: void;
  };
  SendCustomFieldChunkToProduction: {
    args: [credential: Credential, rows: readonly DataRow[], object: StandardObject];
    result: void;
  };
  StopCustomFieldSend: { args: []; result: void };
  CheckDataRows: { args: [rows: readonly DataRow[]]; result: RowFinding[] };
  /** Tells the window whether a send is running, so its close asks first. */
  SetSendRunning: { args: [running: boolean]; result: void };
  /** Closes the window past that question: the user chose to stop the send and close. */
  CloseWindow: { args: []; result: void };
  /** The header findings of the workbook last read for the data source (row_id 0). */
  GetWorkbookHeaderFindings: { args: [dataSourceId: number]; result: RowFinding[] | null };
  /** The same for the custom-field workbook last read for the standard object of that name. */
  GetCustomWorkbookHeaderFindings: { args: [standardObjectName: string]; result: RowFinding[] | null };
  CheckCustomFieldRows: {
    args: [rows: readonly DataRow[], object: StandardObject, definitions: readonly FieldDefinition[]];
    result: RowFinding[];
  };
  // The load journal: runs opened and closed around a page's sends, and the history.
  OpenRun: { args: [opening: RunOpening]; result: number };
  SetRunStep: { args: [runId: number, stepOrder: number]; result: void };
  CloseRun: { args: [runId: number, stopped: boolean]; result: RunSummary };
  GetRuns: { args: [filter: RunFilter]; result: RunSummary[] };
  GetRun: { args: [runId: number]; result: RunSummary };
  GetRunRows: { args: [runId: number, afterSeq: number]; result: RunRow[] };
  DeleteRun: { args: [runId: number]; result: void };
  GetRunRetentionDays: { args: []; result: number };
  SetRunRetentionDays: { args: [days: number]; result: void };
  DownloadRunResults: { args: [runId: number, stepOrder: number]; result: SavedPath };
  CreateFailedRowsWorkbook: { args: [runId: number, stepOrder: number]; result: SavedPath };
  // Resume: the rows a run is to send, kept when it opens, and a stopped or interrupted run continued.
  KeepRunRows: { args: [runId: number, rows: readonly PlannedRow[]]; result: void };
  RecordSkippedRows: { args: [runId: number, rows: readonly SkippedRow[]]; result: void };
  GetRunResume: { args: [runId: number]; result: ResumeOffer };
  ResumeRun: { args: [runId: number, includeUnknown: boolean]; result: ResumeStart };
}

export type MethodName = keyof Methods;
export type MethodArgs<M extends MethodName> = Methods[M]['args'];
export type MethodResult<M extends MethodName> = Methods[M]['result'];

/** The events the back end emits, with the value each carries. */
/** Where a workbook save wrote ("" or nothing when it wrote none). */
export type SavedPath = string | null | undefined;

export interface Events {
  CustomFieldResult: SendResult | null;
  ErrorMessage: string;
  /** Why `GetStandardObjects` answered null for the credential. */
  StandardObjectsError: { credential_id: number; error: string };
  /** Why `GetFieldDefinitions` answered null; `refused` when Connect refused the API key (401 or 403). */
  FieldDefinitionsError: { credential_id: number; standard_object_name: string; error: string; refused: boolean };
  /** A chunk ended early: Connect refused the API key for a save (401 or 403). */
  CustomFieldSendRefused: { error: string };
  /** The user closed the window while a send runs (see SetSendRunning); the page asks them. */
  CloseRequested: null;
  /** Plex refused an execute for load (429, or 503 with Retry-After) and asked to wait this long. */
  PlexThrottled: { status: number; retry_after_ms: number };
}

export type EventName = keyof Events;

/** What a page is given to reach the back end. */
export interface Bridge {
  /** Calls `method`; resolves with its result, rejects with a BridgeError holding the error's whole text. */
  call<M extends MethodName>(method: M, ...args: MethodArgs<M>): Promise<MethodResult<M>>;
  /** Runs `handler` for every emission of `event` until the returned function is called. */
  on<E extends EventName>(event: E, handler: (value: Events[E]) => void): () => void;
  /** Resolves once emissions reach this page (at once where nothing needs connecting). */
  eventsReady(): Promise<void>;
}
