/** One way of reaching the back end's exported methods and its events. */
export interface Transport {
  /** Calls `method` with positional JSON arguments; rejects with a BridgeError holding the error's whole text. */
  call(method: string, args: unknown[]): Promise<unknown>;
  /** Runs `handler` for every later emission of `event`, in emission order, until the returned function is called. */
  on(event: string, handler: (value: unknown) => void): () => void;
  /** Resolves once later emissions are sure to arrive; transports that need no connection resolve at once. */
  eventsReady?(): Promise<void>;
}

/**
 * A failed call. `message` and `String(error)` are both exactly the back end's error text, so a page can show
 * or keep it without stripping a prefix.
 */
export class BridgeError extends Error {
  constructor(text: string) {
    super(text);
    this.name = 'BridgeError';
  }

  override toString(): string {
    return this.message;
  }
}

/** The text of whatever a failed call rejected with. */
export function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/** Delivers each event to the handlers subscribed to it, in the order they subscribed. */
export class EventHub {
  private readonly handlers = new Map<string, Set<(value: unknown) => void>>();

  subscribe(event: string, handler: (value: unknown) => void): () => void {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    // A wrapper per subscription, so the same function subscribed twice runs twice and unsubscribes singly.
    const entry = (value: unknown) => handler(value);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  hasSubscribers(event: string): boolean {
    return (this.handlers.get(event)?.size ?? 0) > 0;
  }

  dispatch(event: string, value: unknown): void {
    const set = this.handlers.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      // One faulty handler must not keep the others from seeing the event.
      try {
        handler(value);
      } catch (error) {
        console.error(`handler of event ${event} failed:`, error);
      }
    }
  }
}

/** Reads a JSON text sent by the back end; a text that is not JSON is kept as the text itself. */
export function decodeJson(text: unknown): unknown {
  if (typeof text !== 'string') return text;
  if (text === '') return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}
