import { describe, expect, it } from 'vitest';
import type { SendResult } from '../../bridge/api';
import { isSuccess } from './outcome';

const sent = (answer: Record<string, unknown> | null, wasSent = true): SendResult => ({
  input_row: { row_id: 1, inputs: [] },
  sent: wasSent,
  result: answer,
});

describe('outcome rules', () => {
  // [what, result, counts under Test, counts under Production]
  const cases: [string, SendResult, boolean, boolean][] = [
    ['ResultCode the number 1', sent({ outputs: { ResultCode: 1 } }), true, true],
    ['ResultCode the text "1"', sent({ outputs: { ResultCode: '1' } }), true, true],
    ['ResultCode the text " 1 "', sent({ outputs: { ResultCode: ' 1 ' } }), true, true],
    ['ResultCode 0 without "success"', sent({ outputs: { ResultCode: 0, Message: 'Part missing' } }), false, false],
    ['ResultCode 0 with "Success" in its text', sent({ outputs: { ResultCode: 0, Message: 'Row SUCCESSfully added' } }), true, false],
    ['ResultCode the text "2"', sent({ outputs: { ResultCode: '2' } }), false, false],
    ['ResultCode the text "one"', sent({ outputs: { ResultCode: 'one' } }), false, false],
    ['ResultCode true (not 1)', sent({ outputs: { ResultCode: true } }), false, false],
    ['no outputs at all', sent({ transactionNo: 7 }), false, false],
    ['no outputs, "success" elsewhere in the answer', sent({ status: 'success' }), true, false],
    ['outputs without ResultCode', sent({ outputs: { Other: 1 } }), false, false],
    ['no answer object', sent(null), false, false],
    ['errors carried beside ResultCode 1', sent({ outputs: { ResultCode: 1 }, errors: [{ message: 'bad' }] }), false, false],
    ['errors carried with "success" in the text', sent({ errors: ['success is not possible'] }), false, false],
    ['an empty errors list beside ResultCode 1', sent({ outputs: { ResultCode: 1 }, errors: [] }), true, true],
    ['errors null beside ResultCode 1', sent({ outputs: { ResultCode: 1 }, errors: null }), true, true],
    ['sent false with ResultCode 1', sent({ outputs: { ResultCode: 1 } }, false), false, false],
    ['sent false with msg_error mentioning success', sent({ msg_error: 'no success: timeout' }, false), false, false],
  ];

  it.each(cases)('%s', (_what, result, underTest, underProduction) => {
    expect(isSuccess(result, 'test')).toBe(underTest);
    expect(isSuccess(result, 'production')).toBe(underProduction);
  });
});
