// A strict stand-in for the back end in Vitest: every method a test expects has a handler; a call nobody set up
// fails the test. Replies can be held and released one by one to test what a page does while a call is in
// flight, and events are emitted by hand.
import { onTestFinished } from 'vitest';
import type { Bridge, EventName, Events, MethodArgs, MethodName, MethodResult, RunSummary } from '../bridge/api';
import { BridgeError } from '../bridge/types';
import type { ConfirmOptions, NotifyAction, PageDeps } from '../composables/pageDeps';

/** Answers a call: returns the result, or throws (a text or an Error) to make the call fail with that text. */
export type Handler<M extends MethodName> = (...args: MethodArgs<M>) => MethodResult<M> | Promise<MethodResult<M>>;
export type Handlers = { [M in MethodName]?: Handler<M> };

export interface RecordedCall {
  method: MethodName;
  args: unknown[];
}

/** A call waiting in a held method until the test lets it go. */
export interface HeldCall<M extends MethodName = MethodName> {
  method: M;
  args: MethodArgs<M>;
  /** Ends the call with `value`, or with what the handler answers when no value is given. */
  release(value?: MethodResult<M>): Promise<void>;
  /** Ends the call as failed with `text`. */
  fail(text: string): void;
}

export interface FakeBridge extends Bridge {
  readonly calls: RecordedCall[];
  /** Calls of `method` only, their arguments in call order. */
  argsOf<M extends MethodName>(method: M): MethodArgs<M>[];
  handle<M extends MethodName>(method: M, handler: Handler<M>): void;
  /** From now on calls of `method` wait until released (see `nextHeld`). */
  hold(method: MethodName): void;
  unhold(method: MethodName): void;
  /** The oldest held call of `method` not yet taken, waiting for one to arrive if none has. */
  nextHeld<M extends MethodName>(method: M): Promise<HeldCall<M>>;
  emit<E extends EventName>(event: E, value: Events[E]): void;
  subscriberCount(event: EventName): number;
  /** Calls that had no handler; the test fails at its end when any were made. */
  readonly unexpected: RecordedCall[];
}

function failure(error: unknown): BridgeError {
  if (error instanceof BridgeError) return error;
  return new BridgeError(error instanceof Error ? error.message : String(error));
}

/**
 * Every send of the send pages is bracketed by the load journal's OpenRun (with KeepRunRows, and RecordSkippedRows when
 * rows are left out) and CloseRun (and SetRunStep for routine steps), so these answer by default, as a back end with a
 * working journal would; a test of the brackets reads them with `argsOf` or replaces them with `handle`.
 */
function journalHandlers(): Handlers {
  let next = 0;
  return {
    OpenRun: () => ++next,
    SetRunStep: () => undefined,
    KeepRunRows: () => undefined,
    RecordSkippedRows: () => undefined,
    CloseRun: (runId, stopped) => ({ run_id: runId, state: stopped ? 'stopped' : 'finished' }) as RunSummary,
  };
}

/**
 * Every workbook read is followed by the question about its header; a header as the template writes it has
 * nothing wrong, so that is the answer unless a test says otherwise with `handle`.
 */
function readHandlers(): Handlers {
  return { GetWorkbookHeaderFindings: () => [], GetCustomWorkbookHeaderFindings: () => [] };
}

export function createFakeBridge(handlers: Handlers = {}): FakeBridge {
  const table = new Map<MethodName, (...args: unknown[]) => unknown>(
    Object.entries({ ...journalHandlers(), ...readHandlers(), ...handlers }) as [MethodName, (...args: unknown[]) => unknown][],
  );
  const calls: RecordedCall[] = [];
  const unexpected: RecordedCall[] = [];
  const held = new Set<MethodName>();
  const heldQueue = new Map<MethodName, HeldCall[]>();
  const heldWaiters = new Map<MethodName, ((call: HeldCall) => void)[]>();
  const subscribers = new Map<EventName, Set<(value: unknown) => void>>();

  try {
    onTestFinished(() => {
      if (unexpected.length > 0) {
        throw new Error(`calls nobody set up: ${unexpected.map((c) => `${c.method}(${JSON.stringify(c.args)})`).join(', ')}`);
      }
    });
  } catch {
    // Made outside a running test (in a describe body): the test checks `unexpected` itself.
  }

  async function answer(method: MethodName, args: unknown[]): Promise<unknown> {
    const handler = table.get(method);
    if (!handler) {
      unexpected.push({ method, args });
      throw new BridgeError(`fake bridge: nothing set up for ${method}`);
    }
    try {
      return await handler(...args);
    } catch (error) {
      throw failure(error);
    }
  }

  function enqueueHeld(call: HeldCall): void {
    const waiters = heldWaiters.get(call.method);
    if (waiters && waiters.length > 0) {
      waiters.shift()!(call);
      return;
    }
    const queue = heldQueue.get(call.method) ?? [];
    queue.push(call);
    heldQueue.set(call.method, queue);
  }

  const fake: FakeBridge = {
    calls,
    unexpected,
    argsOf<M extends MethodName>(method: M) {
      return calls.filter((c) => c.method === method).map((c) => c.args as MethodArgs<M>);
    },
    handle(method, handler) {
      table.set(method, handler as (...args: unknown[]) => unknown);
    },
    hold(method) {
      held.add(method);
    },
    unhold(method) {
      held.delete(method);
    },
    nextHeld<M extends MethodName>(method: M): Promise<HeldCall<M>> {
      const queue = heldQueue.get(method);
      if (queue && queue.length > 0) return Promise.resolve(queue.shift() as unknown as HeldCall<M>);
      return new Promise((resolve) => {
        const waiters = heldWaiters.get(method) ?? [];
        waiters.push(resolve as (call: HeldCall) => void);
        heldWaiters.set(method, waiters);
      });
    },
    call<M extends MethodName>(method: M, ...args: MethodArgs<M>): Promise<MethodResult<M>> {
      // The page may change what it passed after the call; record what was sent, as the real bridge would.
      const sent = JSON.parse(JSON.stringify(args ?? [])) as unknown[];
      calls.push({ method, args: sent });
      if (!held.has(method)) return answer(method, sent) as Promise<MethodResult<M>>;
      return new Promise((resolve, reject) => {
        enqueueHeld({
          method,
          args: sent as MethodArgs<M>,
          async release(value?: unknown) {
            if (value !== undefined) resolve(value as MethodResult<M>);
            else await answer(method, sent).then((v) => resolve(v as MethodResult<M>), reject);
            // Let the page's awaiting code run before the test goes on.
            await flush();
          },
          fail(text: string) {
            reject(new BridgeError(text));
          },
        } as HeldCall);
      });
    },
    on<E extends EventName>(event: E, handler: (value: Events[E]) => void) {
      const set = subscribers.get(event) ?? new Set();
      subscribers.set(event, set);
      const entry = (value: unknown) => handler(value as Events[E]);
      set.add(entry);
      return () => {
        set.delete(entry);
      };
    },
    eventsReady: () => Promise.resolve(),
    emit(event, value) {
      for (const handler of [...(subscribers.get(event) ?? [])]) handler(value);
    },
    subscriberCount(event) {
      return subscribers.get(event)?.size ?? 0;
    },
  };
  return fake;
}

/** Everything a composable needs, with the fake bridge and recording feedback; waits resolve at once. */
export interface FakeDeps extends PageDeps {
  bridge: FakeBridge;
  notes: { color: string; icon: string; message: string; caption?: string }[];
  /** The buttons of notifications that had one, in order. */
  actions: NotifyAction[];
  questions: ConfirmOptions[];
  waits: number[];
  failures: string[];
  /** What the next confirmations answer, in order; true when the list is empty. */
  answers: boolean[];
}

export function fakeDeps(
  bridge: FakeBridge = createFakeBridge(),
  overrides: Partial<Omit<PageDeps, 'bridge'>> = {},
): FakeDeps {
  const deps: FakeDeps = {
    bridge,
    notes: [],
    actions: [],
    questions: [],
    waits: [],
    failures: [],
    answers: [],
    notify(color, icon, message, caption, action) {
      deps.notes.push(caption === undefined ? { color, icon, message } : { color, icon, message, caption });
      if (action) deps.actions.push(action);
    },
    confirm(options) {
      deps.questions.push(options);
      return Promise.resolve(deps.answers.length > 0 ? deps.answers.shift()! : true);
    },
    wait(ms) {
      deps.waits.push(ms);
      return Promise.resolve();
    },
    logFailure(text) {
      deps.failures.push(text);
    },
    ...overrides,
  };
  return deps;
}

/** Lets every promise that is ready run, including chains of awaits (works under fake timers too). */
export async function flush(): Promise<void> {
  for (let i = 0; i < 50; i++) await Promise.resolve();
}
