import { describe, expect, it } from 'vitest';
import { contrastRatio, serviceColor, serviceHue } from './serviceColor';

// Page surfaces of the two schemes (--surface and --bg in the stylesheet).
const LIGHT_SURFACES = ['#ffffff', '#f4f5f8', '#f0f2f6'];
const DARK_SURFACES = ['#12151c', '#1a1e27', '#222733'];

const NAMES = [
  'frontend', 'checkout', 'cart', 'payment', 'shipping', 'email', 'ad', 'recommendation',
  'currency', 'quote', 'accounting', 'fraud-detection', 'load-generator', 'product-catalog',
  'agent', 'api-gateway', 'auth', 'billing', 'inventory', 'search', '', 'ünïcødé-服务',
];

describe('serviceColor', () => {
  it('gives the same colour to the same name, whenever asked', () => {
    for (const name of NAMES) {
      expect(serviceColor(name, false)).toBe(serviceColor(name, false));
      expect(serviceColor(name, true)).toMatch(/^#[0-9a-f]{6}$/);
    }
  });

  it('spreads names that share a prefix', () => {
    const hues = Array.from({ length: 12 }, (_, i) => serviceHue(`service-${i}`));
    const sextants = new Set(hues.map((h) => Math.floor(h / 60)));
    expect(sextants.size).toBeGreaterThanOrEqual(5);
    expect(new Set(hues).size).toBe(12);
  });

  it('spreads a dozen services over the colour wheel', () => {
    const hues = NAMES.slice(0, 12).map(serviceHue);
    const sextants = new Set(hues.map((h) => Math.floor(h / 60)));
    expect(sextants.size).toBeGreaterThanOrEqual(5);
  });

  it.each([
    ['light', false, LIGHT_SURFACES],
    ['dark', true, DARK_SURFACES],
  ] as const)('is readable as text on every %s surface', (_scheme, dark, surfaces) => {
    for (const name of NAMES) {
      for (const surface of surfaces) {
        expect(contrastRatio(serviceColor(name, dark), surface), `${name} on ${surface}`).toBeGreaterThanOrEqual(4.5);
      }
    }
  });
});

describe('contrastRatio', () => {
  it.each([
    ['#000000', '#ffffff', 21],
    ['#ffffff', '#ffffff', 1],
    ['#777777', '#ffffff', 4.48],
  ])('%s on %s', (a, b, expected) => {
    expect(contrastRatio(a, b)).toBeCloseTo(expected, 1);
  });
});
