import { describe, expect, it } from 'vitest';
import { createDesktopTransport, type DesktopWindow } from './desktop';
import { BridgeError } from './types';

interface Posted {
  id: number;
  method: string;
  args: unknown[];
}

// The window as the desktop shell presents it: a script message handler that records what the page posts,
// and the app scheme's answers by address (each served once, as the shell serves them).
function desktopWindow(reply?: (message: Posted) => unknown, answers = new Map<string, string>()) {
  const posted: Posted[] = [];
  const fetched: string[] = [];
  const win: DesktopWindow = {
    fetch: (async (address: string) => {
      fetched.push(address);
      const text = answers.get(address);
      answers.delete(address);
      if (text === undefined) throw new TypeError('Load failed');
      return new Response(text, { status: 200, headers: { 'Content-Type': 'application/json' } });
    }) as typeof fetch,
    webkit: {
      messageHandlers: {
        quelvorin: {
          postMessage(message: string) {
            const parsed = JSON.parse(message) as Posted;
            posted.push(parsed);
            return reply?.(parsed);
          },
        },
      },
    },
  };
  const transport = createDesktopTransport(win);
  return { win, posted, fetched, transport, receiver: win.__quelvorin! };
}

describe('desktop transport', () => {
  it('posts {id, method, args} and resolves with the settled result, answers in any order', async () => {
    const { posted, transport, receiver } = desktopWindow();
    const first = transport.call('GetCredentials', [null, 'API']);
    const second = transport.call('DeleteCredential', [7]);
    expect(posted.map(({ method, args }) => ({ method, args }))).toEqual([
      { method: 'GetCredentials', args: [null, 'API'] },
      { method: 'DeleteCredential', args: [7] },
    ]);
    expect(posted[0].id).not.toBe(posted[1].id);

    receiver.settle(posted[1].id, true, 'null');
    receiver.settle(posted[0].id, true, '[{"id":1,"name":"Main \\"PCN\\""}]');
    await expect(second).resolves.toBeNull();
    await expect(first).resolves.toEqual([{ id: 1, name: 'Main "PCN"' }]);
  });

  it('resolves a method that returns nothing with undefined', async () => {
    const { posted, transport, receiver } = desktopWindow();
    const pending = transport.call('StopCustomFieldSend', []);
    receiver.settle(posted[0].id, true);
    await expect(pending).resolves.toBeUndefined();
  });

  it('rejects with exactly the whole error text', async () => {
    const { posted, transport, receiver } = desktopWindow();
    const text = 'CreateCredential: InsertCredential: inserting credential: UNIQUE constraint failed: "name"\nline 2';
    const pending = transport.call('CreateCredential', [{}]);
    receiver.settle(posted[0].id, false, JSON.stringify(text));
    const error = await pending.catch((reason: unknown) => reason);
    expect(error).toBeInstanceOf(BridgeError);
    expect((error as Error).message).toBe(text);
    expect(String(error)).toBe(text);
  });

  it('fetches a large result from the address it is settled with, once, and names the call when that fails', async () => {
    const rows = JSON.stringify([{ row_id: 1, inputs: [{ name: 'a\u2028"', field_value: '\u0001' }] }]);
    const address = 'quelvorin://app/answer/abc';
    const { posted, fetched, transport, receiver } = desktopWindow(undefined, new Map([[address, rows]]));
    const read = transport.call('ReadExcelFile', [{}, {}]);
    const lost = transport.call('ReadCustomExcelFile', [{}, []]);
    receiver.settleFrom(posted[0].id, address);
    receiver.settleFrom(posted[0].id, address); // a second answer to a settled call is ignored
    receiver.settleFrom(posted[1].id, address); // served already: gone
    await expect(read).resolves.toEqual(JSON.parse(rows));
    await expect(lost).rejects.toThrow(/^ReadCustomExcelFile: the answer could not be read: Load failed$/);
    expect(fetched).toEqual([address, address]);
  });

  it('resolves a large result handed over as a value, once', async () => {
    const rows = [{ row_id: 1, inputs: [{ name: 'a\u2028"</script>', field_value: '\u0001é😀' }] }];
    const { posted, transport, receiver } = desktopWindow();
    const read = transport.call('ReadCustomExcelFile', [{}, []]);
    receiver.settleValue(posted[0].id, rows);
    receiver.settleValue(posted[0].id, []); // a second answer to a settled call is ignored
    await expect(read).resolves.toBe(rows);
  });

  it('ignores a second answer to the same call', async () => {
    const { posted, transport, receiver } = desktopWindow();
    const pending = transport.call('AddRoutine', [{}]);
    receiver.settle(posted[0].id, true, '5');
    receiver.settle(posted[0].id, false, '"late"');
    await expect(pending).resolves.toBe(5);
  });

  it('takes the answer from a handler that replies to the message itself', async () => {
    const { transport } = desktopWindow((message) =>
      Promise.resolve(
        message.method === 'Ok' ? '{"ok":true,"result":{"b":2,"a":1}}' : { ok: false, error: 'Bad: no such row' },
      ),
    );
    await expect(transport.call('Ok', [])).resolves.toEqual({ b: 2, a: 1 });
    await expect(transport.call('Bad', [])).rejects.toThrow(/^Bad: no such row$/);
  });

  it('delivers each event to its subscribers in emission order until they unsubscribe', () => {
    const { transport, receiver } = desktopWindow();
    const seen: unknown[] = [];
    const stop = transport.on('CustomFieldResult', (value) => seen.push(['result', value]));
    transport.on('ErrorMessage', (value) => seen.push(['error', value]));

    receiver.emit('CustomFieldResult', '{"input_row":1}');
    receiver.emit('ErrorMessage', '"search failed"');
    receiver.emit('CustomFieldResult', '{"input_row":2}');
    receiver.emit('Unheard', '1');
    stop();
    receiver.emit('CustomFieldResult', '{"input_row":3}');

    expect(seen).toEqual([
      ['result', { input_row: 1 }],
      ['error', 'search failed'],
      ['result', { input_row: 2 }],
    ]);
  });

  it('keeps delivering to the other handlers when one throws', () => {
    const { transport, receiver } = desktopWindow();
    const seen: unknown[] = [];
    const quiet = console.error;
    console.error = () => {};
    try {
      transport.on('ErrorMessage', () => {
        throw new Error('handler fault');
      });
      transport.on('ErrorMessage', (value) => seen.push(value));
      receiver.emit('ErrorMessage', '"x"');
    } finally {
      console.error = quiet;
    }
    expect(seen).toEqual(['x']);
  });
});
