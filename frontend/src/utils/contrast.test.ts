// The colours the pages put text on or in meet WCAG AA (4.5:1 against white), read from Quasar's own palette.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, expect, it } from 'vitest';
import { ENVIRONMENT_CHOICES, PRODUCTION_COLOR, TEST_COLOR } from './environment';
import { SHOWN_COLOR } from './feedback';

const palette = readFileSync(createRequire(import.meta.url).resolve('quasar/src/css/variables.sass'), 'utf8');

function hexOf(name: string): string {
  const brand = new RegExp(`^\\$${name}\\s*:\\s*(#[0-9a-fA-F]{6})`, 'm').exec(palette);
  if (!brand) throw new Error(`no colour ${name} in Quasar's palette`);
  return brand[1];
}

function luminance(hex: string): number {
  const channel = (at: number) => {
    const c = parseInt(hex.slice(at, at + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

const againstWhite = (hex: string) => 1.05 / (luminance(hex) + 0.05);

describe('contrast', () => {
  const colours: [string, string][] = [
    ...ENVIRONMENT_CHOICES.map((choice): [string, string] => [`the "${choice.label}" choice`, choice.color]),
    ['the Test chip and buttons', TEST_COLOR],
    ['the Production chip and band', PRODUCTION_COLOR],
    ...Object.entries(SHOWN_COLOR).map(([named, shown]): [string, string] => [`notifications named "${named}"`, shown]),
    ['the Cancel buttons', 'negative'],
  ];
  it.each(colours)('%s (%s) reaches 4.5:1 against white', (_what, color) => {
    expect(againstWhite(hexOf(color))).toBeGreaterThanOrEqual(4.5);
  });

  it('tells a colour that falls short', () => {
    // Quasar's plain orange, which the Test label had: 2.2:1.
    expect(againstWhite(hexOf('orange'))).toBeLessThan(4.5);
  });
});
