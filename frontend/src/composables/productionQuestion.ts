// The question before rows go to Production: it names what will be sent, where from and how many, so a wrong
// credential or workbook is caught before anything leaves. Its "Cancel" is the neutral way out; "OK" is red.
import type { ConfirmOptions } from './pageDeps';

const COUNT = new Intl.NumberFormat('en-US');

/** "Send 1,250 rows of Part_Add to PRODUCTION with Plant A?" */
export function productionMessage(rows: number, what: string, credential: string): string {
  return `Send ${COUNT.format(rows)} ${rows === 1 ? 'row' : 'rows'} of ${what} to PRODUCTION with ${credential}?`;
}

/** `warning` follows the question (the rows with errors that will go too, say). */
export function productionQuestion(
  title: string,
  rows: number,
  what: string,
  credential: string,
  warning = '',
): ConfirmOptions {
  return { title, message: productionMessage(rows, what, credential) + warning, okColor: 'negative', cancelColor: 'grey-7' };
}
