// The colours the pages put text on or in meet WCAG AA (4.5:1 against white), read from Quasar's own palette.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, expect, it } from 'vitest';
import { contrastRatio } from './contrast';
import { ENVIRONMENT_CHOICES, PRODUCTION_COLOR, TEST_COLOR } from './environment';
import { ERROR_ROW_TINT, OUTCOME_LOOK } from './outcomeLook';
import { SHOWN_COLOR } from './feedback';

const palette = readFileSync(createRequire(import.meta.url).resolve('quasar/src/css/variables.sass'), 'utf8');

function hexOf(name: string): string {
  const brand = new RegExp(`^\\$${name}\\s*:\\s*(#[0-9a-fA-F]{6})`, 'm').exec(palette);
  if (!brand) throw new Error(`no colour ${name} in Quasar's palette`);
  return brand[1];
}

const againstWhite = (hex: string) => contrastRatio(hex, '#ffffff');

describe('contrast', () => {
  const colours: [string, string][] = [
    ...ENVIRONMENT_CHOICES.map((choice): [string, string] => [`the "${choice.label}" choice`, choice.color]),
    ['the Test chip and buttons', TEST_COLOR],
    ['the Production chip and band', PRODUCTION_COLOR],
    ...Object.entries(SHOWN_COLOR).map(([named, shown]): [string, string] => [`notifications named "${named}"`, shown]),
    ['the Cancel buttons', 'negative'],
    ['the chosen filter above a results table', 'primary'],
  ];
  it.each(colours)('%s (%s) reaches 4.5:1 against white', (_what, color) => {
    expect(againstWhite(hexOf(color))).toBeGreaterThanOrEqual(4.5);
  });

  it('tells a colour that falls short', () => {
    // Quasar's plain orange, which the Test label had: 2.2:1.
    expect(againstWhite(hexOf('orange'))).toBeLessThan(4.5);
  });
});

describe('the outcome column', () => {
  const outcomes = Object.entries(OUTCOME_LOOK).map(([outcome, look]): [string, string] => [outcome, look.color]);
  it.each(outcomes)('%s (%s) reaches 4.5:1 on white and on an error row\'s tint', (_outcome, color) => {
    expect(againstWhite(hexOf(color))).toBeGreaterThanOrEqual(4.5);
    expect(contrastRatio(hexOf(color), hexOf(ERROR_ROW_TINT))).toBeGreaterThanOrEqual(4.5);
  });

  it('reads the ratio the same either way round, black on white 21:1', () => {
    expect(contrastRatio('#000000', '#ffffff')).toBeCloseTo(21, 5);
    expect(contrastRatio('#ffffff', '#000000')).toBeCloseTo(21, 5);
    expect(contrastRatio('#777777', '#777777')).toBe(1);
  });
});
