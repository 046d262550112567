// The outcome cases the journal's tests read too: the page and the journal must count every row alike.
import { describe, expect, it } from 'vitest';
import type { SendResult } from '../../bridge/api';
import { isSuccess } from './outcome';
import table from '../../../../tests/fixtures/outcome/row_outcome_cases.json';

interface OutcomeCase {
  what: string;
  sent: boolean;
  answer: Record<string, unknown> | null;
  test: boolean;
  production: boolean;
}

const cases = table.cases as OutcomeCase[];

describe('outcome rules, as the journal counts them', () => {
  it('reads a table with cases in it', () => {
    expect(cases.length).toBeGreaterThan(0);
  });

  it.each(cases.map((c) => [c.what, c] as const))('%s', (_what, c) => {
    const result: SendResult = { input_row: { row_id: 1, inputs: [] }, sent: c.sent, result: c.answer };
    expect(isSuccess(result, 'test')).toBe(c.test);
    expect(isSuccess(result, 'production')).toBe(c.production);
  });
});
