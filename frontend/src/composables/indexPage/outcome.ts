// Whether a row that came back from Plex counts as a success or as an error.
import type { SendResult } from '../../bridge/api';

/** The decoded answer of a result; the back end may leave it out, which reads as an empty answer. */
export function answerOf(result: SendResult): Record<string, unknown> {
  return result.result ?? {};
}

/**
 * Whether an answer carries a member. Plex writes "errors": [] beside a good answer, and an empty list
 * reports nothing, so it counts as not carried; so does a null member.
 */
export function carries(answer: Record<string, unknown>, key: string): boolean {
  if (!Object.prototype.hasOwnProperty.call(answer, key)) return false;
  const value = answer[key];
  if (value === null || value === undefined) return false;
  return !(Array.isArray(value) && value.length === 0);
}

/** "ResultCode" of the answer's outputs is the number 1 or a text that reads as 1. */
export function resultCodeIsOne(answer: Record<string, unknown>): boolean {
  const outputs = answer.outputs;
  if (outputs === null || typeof outputs !== 'object' || Array.isArray(outputs)) return false;
  const code = (outputs as Record<string, unknown>).ResultCode;
  if (typeof code === 'number') return code === 1;
  if (typeof code === 'string') return code.trim() !== '' && Number(code.trim()) === 1;
  return false;
}

/**
 * Production: a row succeeds only when it was sent, carries no errors and its ResultCode is 1.
 * Test (and every routine send): some data sources answer a good row with another code and a message that
 * says "success", so such a row counts as a success too.
 */
export function isSuccess(result: SendResult, rule: 'test' | 'production'): boolean {
  if (!result.sent) return false;
  const answer = answerOf(result);
  if (carries(answer, 'errors')) return false;
  if (resultCodeIsOne(answer)) return true;
  return rule === 'test' && JSON.stringify(answer).toLowerCase().includes('success');
}
