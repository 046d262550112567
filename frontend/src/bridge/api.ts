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
  GetDataSourceMetaData: { args: [credentialId: number, dataSourceId: number]; result: DataSource | null };
  CreateTemplateExcelFile: { args: [dataSource: DataSource]; result: void };
  ReadExcelFile: { args: [credential: Credential, dataSource: DataSource]; result: DataRow[] | null };
  ReadExcelFileRoutine: { args: [credential: Credential, dataSourceId: number]; result: DataRow[] | null };
  SendTransactionToTest: { args: [row: DataRow, credential: Credential, dataSource: DataSource]; result: SendResult | null };
  SendTransactionToProduction: {
    args: [row: DataRow, credential: Credential, dataSource: DataSource];
    result: SendResult | null;
  };
  GenerateResultExcelFile: { args: [columns: readonly string[], rows: readonly ResultRow[]]; result: void };
  GetRoutineList: { args: [credentialId: number]; result: Routine[] | null };
  GetRoutineByName: { args: [name: string | null]; result: Routine[] | null };
  AddRoutine: { args: [routine: Routine]; result: number };
  UpdateRoutine: { args: [routine: Routine]; result: void };
  DeleteRoutine: { args: [id: number]; result: void };
  GetAllRoutineSequences: { args: [routineId: number]; result: RoutineSequence[] | null };
  AddSequence: { args: [step: RoutineSequence]; result: number };
  EditSequence: { args: [step: RoutineSequence]; result: number };
  DeleteRoutineSequence: { args: [id: number]; result: void };
  ExportRoutineSequence: { args: [routineId: number]; result: void };
  ImportRoutineSequence: { args: [unused: null]; result: void };
  GetStandardObjects: { args: [credentialId: number, production: boolean]; result: StandardObject[] | null };
  GetFieldDefinitions: {
    args: [credentialId: number, standardObjectName: string, production: boolean];
    result: FieldDefinition[] | null;
  };
  CreateCustomFieldsTemplateExcelFile: {
    args: [object: StandardObject, definitions: readonly FieldDefinition[]];
    result: void;
  };
  ReadCustomExcelFile: {
    args: [object: StandardObject, definitions: readonly FieldDefinition[]];
    result: DataRow[] | null;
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
  CheckCustomFieldRows: {
    args: [rows: readonly DataRow[], object: StandardObject, definitions: readonly FieldDefinition[]];
    result: RowFinding[];
  };
}

export type MethodName = keyof Methods;
export type MethodArgs<M extends MethodName> = Methods[M]['args'];
export type MethodResult<M extends MethodName> = Methods[M]['result'];

/** The events the back end emits, with the value each carries. */
export interface Events {
  CustomFieldResult: SendResult | null;
  ErrorMessage: string;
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
